// Filter arguments and environment.
#include "CCUPSFilterArgument.h"

#include "JobCFSupport.h"

#include <cstring>

OSStatus CCUPSFilterArgument::GetAt(int index, std::string* out) const
{
    // Covers a vector that was never attached as well as a bad index; on failure the output string
    // keeps its old content.
    if (out == nullptr || mArgv == nullptr || index < 0 || index >= mCount ||
        mArgv[index] == nullptr) {
        return -108;
    }
    out->assign(mArgv[index]);
    return 0;
}

OSStatus CCUPSFilterArgument::GetPrinterID(CFStringRef* out) const
{
    std::string name;
    OSStatus status = GetAt(0, &name);
    if (status != 0) {
        return status;
    }
    CFStringRef text = job_cf::make_string(name.c_str());
    if (text == nullptr) {
        return -50;
    }
    *out = text;
    return 0;
}

const char* CCUPSFilterEnv::GetValue(const char* name) const
{
    if (mEnvp == nullptr || name == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(name);
    for (char* const* entry = mEnvp; *entry != nullptr; ++entry) {
        // The '=' test rejects longer names that share the prefix: looking up "LANG" passes over
        // "LANGUAGE=en" because the byte after the prefix is 'U'.
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
            // Points into the environment vector itself, so the caller must not free it.
            return *entry + length + 1;
        }
    }
    return nullptr;
}
