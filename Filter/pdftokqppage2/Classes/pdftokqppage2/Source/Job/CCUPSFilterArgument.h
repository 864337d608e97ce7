// The filter's argument and environment vectors as main received them (not owned). Index 0 is
// the queue name, 1 the job identifier, 2 the user, 3 the title, 4 the copies, 5 the option
// string, 6 the input file when present.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <string>

class CCUPSFilterArgument {
public:
    CCUPSFilterArgument() = default;
    virtual ~CCUPSFilterArgument() = default;

    void Attach(char* const* argv, int argc)
    {
        mArgv = argv;
        mCount = argc;
    }
    int GetCount() const { return mCount; }
    char* const* GetFilterArgument() const { return mArgv; }

    // Copies argument `index`; -108 for a missing entry. Indexes beyond the count answer -108
    // instead of reading past the vector's terminating null.
    [[nodiscard]] OSStatus GetAt(int index, std::string* out) const;
    // Argument 0 as a new platform string (+1, the caller owns it).
    [[nodiscard]] OSStatus GetPrinterID(CFStringRef* out) const;

private:
    char* const* mArgv = nullptr;
    int mCount = 0;
};

class CCUPSFilterEnv {
public:
    CCUPSFilterEnv() = default;
    virtual ~CCUPSFilterEnv() = default;

    void Attach(char* const* envp) { mEnvp = envp; }
    char* const* GetFilterEnv() const { return mEnvp; }
    // The value of `name` in the vector, or null.
    const char* GetValue(const char* name) const;

private:
    char* const* mEnvp = nullptr;
};
