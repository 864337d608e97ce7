// A per-printer driver-preference property list in the driver's cache folder, read once,
// changed and written back as a binary property list.
#pragma once

#include "CCFMutableDictionary.h"
#include "JobCFSupport.h"

#include <string>

// Used when OnInitialize gets a null or empty folder.
inline constexpr const char* kDriverPreferenceFolder =
    "/Library/Caches/Kolva/IJPrinter/DriverPreference";
// Comes before the identifier in the file name: identifier "abc" gives
// "com.kolva.print.abc.dp.plist".
inline constexpr const char* kDriverPreferencePrefix = "com.kolva.print.";

class CDriverPreference : public CCFMutableDictionary {
public:
    CDriverPreference() = default;
    ~CDriverPreference() override = default;

    // identifier: the PPD's "KVIJPrinterPrefID"; folder null for the default one.
    [[nodiscard]] OSStatus OnInitialize(const char* identifier, const char* printerURI,
                                        bool createNew, const char* folder);
    // Needs a successful OnInitialize, and answers -50 without a dictionary, file name or folder.
    [[nodiscard]] OSStatus WritePreferenceToFile();

    // The const can be cast away because InitializeDriverPreference fills the object with a
    // mutable dictionary, even when it starts from a file.
    CFMutableDictionaryRef GetTypeRef() const
    {
        return static_cast<CFMutableDictionaryRef>(const_cast<void*>(CCFObject::GetTypeRef()));
    }
    const std::string& GetFolder() const { return mFolder; }
    std::string GetFilePath() const { return mFolder + "/" + mFileName; }

    // The permissions are applied only to folders made here, not to existing ones; out may be
    // null.
    [[nodiscard]] static OSStatus CreateFolderWithFullPath(const std::string& parent,
                                                           const std::string& name,
                                                           unsigned permissions,
                                                           std::string* out);
    // "/a/b/" splits into "/a" and "b", "/a" into "/" and "a"; "/" alone gives -50.
    [[nodiscard]] static OSStatus GetParentURLAndLastPathComponent(const std::string& folder,
                                                                   std::string* parent,
                                                                   std::string* last);

private:
    OSStatus InitializeParameter(const char* identifier, const char* folder);
    OSStatus InitializeDriverPreference(const char* printerURI, bool createNew);
    OSStatus CreateParentFolder() const;

    std::string mFileName;
    // Absolute once initialized: a relative folder is joined to the working directory, and
    // trailing slashes are dropped.
    std::string mFolder;
};
