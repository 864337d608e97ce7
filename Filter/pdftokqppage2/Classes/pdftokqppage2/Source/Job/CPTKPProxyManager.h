// The lines the printing system reads on standard error: a progress line before every page and
// one line for every printer message the status monitor reports. Each line is one write
// followed by a flush; newlines inside a message become carriage returns.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <string>

class CPTKPPageInfoManager;
class CPTKPCopyInfoManager;

class CPTKPProxyManager {
public:
    CPTKPProxyManager() = default;
    virtual ~CPTKPProxyManager() = default;

    OSStatus OnInitialize(CPTKPPageInfoManager* pages, CPTKPCopyInfoManager* copies);
    [[nodiscard]] OSStatus DispPrintingProgress();
    // `second` is not read.
    [[nodiscard]] OSStatus DispPrinterProxyMessage(CFDictionaryRef message, CFDictionaryRef second);
    // The accounting line of a printed side that reached the printer, "PAGE: n 1": the printing
    // system counts the job's pages from these. n counts the job's sides from 1; every copy is
    // made here, so each line is one impression.
    OSStatus DispPageSent();

    static OSStatus MakeMessagePrefix(std::string* out);
    [[nodiscard]] static OSStatus MakeMessagePrefix(CFDictionaryRef message, std::string* out);
    static OSStatus GetEventCodeValue(CFDictionaryRef message, int32_t* out);

    // The English text of a localization key, or the key itself.
    static std::string LocalizedText(const std::string& key);
    // Composes the line that PrintToStdErr writes (without writing it).
    [[nodiscard]] static OSStatus ComposeLine(const std::string& prefix, const std::string& text,
                                              std::string* line);

private:
    OSStatus PrintProgress(const char* key, const int* arguments, int count);
    static OSStatus WriteLine(const std::string& line);

    CPTKPPageInfoManager* mPages = nullptr;
    CPTKPCopyInfoManager* mCopies = nullptr;
    int mPagesSent = 0;
};
