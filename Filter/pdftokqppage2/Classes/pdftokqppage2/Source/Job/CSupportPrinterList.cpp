// The supported-printer entry.
#include "CSupportPrinterList.h"

#include <cctype>

namespace {

// Opens a printer's entry in the supported-printers folder and reads one attribute from it. Both
// initializers check their arguments with this function, so that a name stays one path component,
// and build a path for the shared loader. The loader creates the bundle in the object itself,
// finds its resources folder and keeps the parsed property list as the dictionary that the
// attribute readers query. One initializer must therefore succeed before an attribute can be read.
bool is_plain_name(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

OSStatus CSupportPrinterList::OnInitialize(const std::string& basePath,
                                           const std::string& bundleName)
{
    if (basePath.empty() || bundleName.empty()) {
        return -108;
    }
    if (!is_plain_name(bundleName)) {
        return -50;
    }
    return InitializeSupportPrinterBundle(basePath + "/SupportPrinters/" + bundleName);
}

OSStatus CSupportPrinterList::OnInitializeWithDeviceID(const std::string& basePath,
                                                       const std::string& deviceID)
{
    if (basePath.empty() || deviceID.empty()) {
        return -108;
    }
    if (!is_plain_name(deviceID)) {
        return -50;
    }
    // A device identifier "X1" under base "/b" gives "/b/SupportPrinters/X1.data".
    return InitializeSupportPrinterBundle(basePath + "/SupportPrinters/" + deviceID + ".data");
}

OSStatus CSupportPrinterList::InitializeSupportPrinterBundle(const std::string& location)
{
    // The path is recorded before the bundle is tried, so GetPath names the location even after a
    // failed load.
    mPath = location;
    OSStatus status = job_cf::create_bundle(location, this);
    if (status != 0) {
        return -50;
    }
    std::string folder;
    if ((status = job_cf::resources_path(*this, &folder)) != 0) {
        return status;
    }
    CFPropertyListRef list = nullptr;
    if ((status = job_cf::read_plist_file(folder + "/SupportPrinter.xml", &list)) != 0) {
        return status;
    }
    // The parsed list arrives with one reference. A list of another kind is released here, as
    // nothing else owns it; a dictionary passes that reference to mPrinter.
    if (!job_cf::is_dictionary(list)) {
        CFRelease(list);
        return -50;
    }
    mPrinter.Attach(static_cast<CFDictionaryRef>(list), false);
    return 0;
}

OSStatus CSupportPrinterList::GetXIOAttribute(std::string* out) const
{
    return mPrinter.GetData("KVXIOAttribute", out);
}

OSStatus CSupportPrinterList::GetXIOAttribute(uint32_t* out) const
{
    if (out == nullptr) {
        return -108;
    }
    std::string text;
    const OSStatus status = GetXIOAttribute(&text);
    if (status != 0) {
        return status;
    }
    // Eight hexadecimal digits fill exactly 32 bits, so this limit keeps the shifts below from
    // dropping digits. It is tested before the characters are.
    if (text.empty() || text.size() > 8) {
        return -50;
    }
    uint32_t value = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            *out = 0;   // a text with any other character reads as 0
            return 0;
        }
        const uint32_t digit = std::isdigit(static_cast<unsigned char>(c))
                                   ? uint32_t(c - '0')
                                   : uint32_t(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        // Each digit moves the earlier ones up by four bits: "1A" gives 1, then 16 + 10 = 26.
        value = (value << 4) | digit;
    }
    *out = value;
    return 0;
}
