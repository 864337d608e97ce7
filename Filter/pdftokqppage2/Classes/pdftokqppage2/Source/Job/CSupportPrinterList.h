// The printer's entry in the supported-printers folder: a bundle whose resources hold
// "SupportPrinter.xml", from which the printer I/O reads the XIO attribute.
#pragma once

#include "CCFBundle.h"
#include "CSettingDictionary.h"

#include <string>

class CSupportPrinterList : public CCFBundle {
public:
    CSupportPrinterList() = default;
    ~CSupportPrinterList() override = default;

    // "<base>/SupportPrinters/<bundle name>"; both required (-108).
    [[nodiscard]] OSStatus OnInitialize(const std::string& basePath, const std::string& bundleName);
    // "<base>/SupportPrinters/<device identifier>.data".
    [[nodiscard]] OSStatus OnInitializeWithDeviceID(const std::string& basePath,
                                                    const std::string& deviceID);
    [[nodiscard]] OSStatus GetXIOAttribute(std::string* out) const;
    // The text read as up to eight hexadecimal digits; -50 when empty or longer.
    [[nodiscard]] OSStatus GetXIOAttribute(uint32_t* out) const;
    const std::string& GetPath() const { return mPath; }

private:
    OSStatus InitializeSupportPrinterBundle(const std::string& location);

    CSettingDictionary mPrinter;
    std::string mPath;
};
