// The developer debug facility. It exists only while the log folder "pdftokqppage2log" exists in
// the driver's cache folder: it saves the job's arguments, environment, print setting and PDF,
// dumps printed pages as PNG when "IMMDSavePNG" exists there, and replays the saved job when the
// filter is started with exactly three arguments. Everything it writes is the job's data and is
// readable by its owner only.
#pragma once

#include "CPTKPRawToPNGManager.h"

#include <CoreFoundation/CoreFoundation.h>

#include <string>
#include <vector>

class CCFURL;

class CPTKPDebugManager {
public:
    CPTKPDebugManager() = default;
    virtual ~CPTKPDebugManager();
    CPTKPDebugManager(const CPTKPDebugManager&) = delete;
    CPTKPDebugManager& operator=(const CPTKPDebugManager&) = delete;

    // 0 with nothing set when the log folder does not exist.
    [[nodiscard]] OSStatus OnInitialize(int argc, char* const* argv, char* const* envp);

    bool IsLaunchedDebugger() const { return mLaunchedDebugger; }
    bool IsValidParameter() const { return mValidParameter; }
    bool IsLogFolderExist() const { return !mLogFolder.empty(); }
    int GetArgumentCount() const { return int(mArguments.size()) - 1; }
    char* const* GetArgument() const { return mArguments.data(); }
    char* const* GetEnviromentVariable() const { return mEnvironment.data(); }

    [[nodiscard]] OSStatus SetParameterFromArgument(int argc, char* const* argv, char* const* envp);
    [[nodiscard]] OSStatus SetParameterFromDebugFile(const std::string& folder);
    [[nodiscard]] OSStatus WriteParameterToFile(const std::string& folder);
    [[nodiscard]] OSStatus WritePrintSettingToFile(CFDictionaryRef setting);
    [[nodiscard]] OSStatus WritePDFToFile(CFDataRef data);
    // The saved PDF (a new reference) or null.
    CFDataRef GetPDFFile() const;
    [[nodiscard]] OSStatus WriteIOPDFToFile(CFDataRef data);
    [[nodiscard]] OSStatus GetDebugJobFolderURL(CCFURL* out) const;

    [[nodiscard]] OSStatus StartPage(int32_t width, int32_t height, int32_t bytesPerPixel,
                                     uint32_t alphaInfo);
    [[nodiscard]] OSStatus SetRaster(const void* rows, int32_t firstRow, int32_t rowCount);
    [[nodiscard]] OSStatus EndPage();

    [[nodiscard]] static OSStatus WriteToFile(CFDataRef data, const std::string& folder,
                                              const char* name);
    [[nodiscard]] static OSStatus GetDictionaryWithParameter(int count, char* const* vector,
                                                             CFMutableArrayRef* out);

private:
    OSStatus CreateOutputFolder(const std::string& parent);
    void CleanupClass();

    CPTKPRawToPNGManager mPNGWriter;
    std::string mLogFolder;
    std::string mJobFolder;
    std::vector<std::string> mArgumentText;
    std::vector<std::string> mEnvironmentText;
    std::vector<char*> mArguments{nullptr};    // null-terminated views of the texts above
    std::vector<char*> mEnvironment{nullptr};
    bool mLaunchedDebugger = false;
    bool mValidParameter = false;
    bool mPNGDump = false;
};
