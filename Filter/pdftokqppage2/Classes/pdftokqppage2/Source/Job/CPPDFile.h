// Thin wrappers of the libcups PPD handle and its attributes, and the queue's PPD copy.
//
// An attribute is valid only while its file is open. The PPD comes from the environment
// variable PPD when the printing system sets it (every filter gets it); otherwise from a
// temporary copy of the queue's PPD that libcups makes, removed again after it was opened.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <string>

struct ppd_file_s;
struct ppd_attr_s;
class CCUPSFilterEnv;

class CCUPSAPI {
public:
    virtual ~CCUPSAPI() = default;
    // The PPD path for the queue: $PPD when set (not temporary), else libcups' temporary copy.
    // No path gives -108.
    [[nodiscard]] static OSStatus CopyPrinterPPDFile(const char* queueName,
                                                     const CCUPSFilterEnv* env, std::string* path,
                                                     bool* isTemporary);
    // Removes a temporary copy; the result is ignored.
    static OSStatus UnlinkPPDFile(const std::string& path, bool isTemporary);
};

class CPPDFile;

class CPPDAttribute {
public:
    CPPDAttribute() = default;
    virtual ~CPPDAttribute() = default;
    void Bind(ppd_attr_s* attribute, const CPPDFile* file)
    {
        mAttribute = attribute;
        mFile = file;
    }
    // The value decoded as UTF-8; -50 when unbound or not convertible.
    [[nodiscard]] OSStatus GetValue(std::string* out) const;

private:
    ppd_attr_s* mAttribute = nullptr;
    const CPPDFile* mFile = nullptr;
};

class CPPDFile {
public:
    CPPDFile() = default;
    virtual ~CPPDFile();
    CPPDFile(const CPPDFile&) = delete;
    CPPDFile& operator=(const CPPDFile&) = delete;

    // Closes a handle opened earlier; -108 when libcups cannot open the file.
    [[nodiscard]] OSStatus OpenPPD(const char* path);
    bool IsOpen() const { return mPPD != nullptr; }

    bool FindAttribute(const char* name, const char* keyword, CPPDAttribute* out) const;
    // The attribute's value; -50 when it is absent.
    [[nodiscard]] OSStatus GetAttributeValue(const char* name, std::string* out) const;
    // The Product string without "(", ")" and "KOLVA ".
    [[nodiscard]] OSStatus GetDeviceID(std::string* out) const;
    CFStringEncoding GetStringEncoding() const { return kCFStringEncodingUTF8; }
    ppd_file_s* GetHandle() const { return mPPD; }

private:
    void Close();

    ppd_file_s* mPPD = nullptr;
    bool mOwned = false;
};

// The PPD with the driver's own attributes.
class CPTKPPPDFile : public CPPDFile {
public:
    [[nodiscard]] OSStatus GetName(const char* attribute, std::string* out) const
    {
        return GetAttributeValue(attribute, out);
    }
    [[nodiscard]] OSStatus GetPhotoEnhanceFrameworkName(std::string* out) const
    {
        return GetName("KVIJKFNFrameworkName", out);
    }
    // Leading decimal digits of "KVIJKFNVersion", 0 when none; -50 when absent.
    [[nodiscard]] OSStatus GetKFNVersion(int* out) const;
};
