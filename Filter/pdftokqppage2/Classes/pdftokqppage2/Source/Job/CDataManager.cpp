// Arguments, PPD, supported printers and CUPS printing data.
#include "CDataManager.h"

#include <cstdlib>
#include <cstring>

OSStatus CDataManager::InitializeArgument(int argc, char* const* argv, char* const* envp)
{
    mArgument.Attach(argv, argc);
    mEnv.Attach(envp);
    return 0;
}

// Null arguments give -108, while an overlong key and a failed PPD lookup both give -50, so a
// caller cannot tell those two apart.
OSStatus CDataManager::FindAttribute(const char* key, CPPDAttribute* out) const
{
    if (key == nullptr || out == nullptr) {
        return -108;
    }
    // A key of 255 characters still passes and one of 256 is refused before the PPD is searched.
    if (std::strlen(key) > 255) {
        return -50;
    }
    return mPPDFile.FindAttribute(key, nullptr, out) ? 0 : -50;
}

OSStatus CDataManager::FindAttributeString(const char* key, std::string* out) const
{
    if (key == nullptr || out == nullptr) {
        return -108;
    }
    CPPDAttribute attribute;
    const OSStatus status = FindAttribute(key, &attribute);
    if (status != 0) {
        return status;
    }
    return attribute.GetValue(out);
}

OSStatus CDataManager::GetJobID(int* out) const
{
    if (out == nullptr) {
        return -108;
    }
    std::string text;
    // CUPS passes a filter its job id as argument 1. The text goes through atoi, so "42" gives 42
    // and text without leading digits gives 0, still with status 0.
    const OSStatus status = mArgument.GetAt(1, &text);
    if (status != 0) {
        return status;
    }
    *out = std::atoi(text.c_str());
    return 0;
}

OSStatus CDataManager::OpenQueuePPD(CPPDFile* file) const
{
    std::string queue;
    OSStatus status = GetQueueName(&queue);
    if (status != 0) {
        return status;
    }
    std::string path;
    bool temporary = false;
    if ((status = CCUPSAPI::CopyPrinterPPDFile(queue.c_str(), &mEnv, &path, &temporary)) != 0) {
        return status;
    }
    status = file->OpenPPD(path.c_str());
    // Runs whether or not the PPD opened, so a temporary copy does not outlive a failed open. The
    // open status is kept aside and returned afterwards.
    CCUPSAPI::UnlinkPPDFile(path, temporary);
    return status;
}

OSStatus CDataManager::InitializePPDInfo()
{
    return OpenQueuePPD(&mPPDFile);
}

// InitializePPDInfo must have run first, because the attributes and the device ID are both read
// from mPPDFile.
OSStatus CDataManager::InitializeSupportPrinterList()
{
    std::string basePath;
    OSStatus status = FindAttributeString("KVIJDriverBasePath", &basePath);
    if (status != 0) {
        return status;
    }
    std::string bundleName;
    // A bundle name in the PPD takes precedence; when it cannot be read, the printer is looked up
    // by device ID instead of failing.
    if (FindAttributeString("KVIJSupportPrintersBundleName", &bundleName) == 0) {
        return mSupportPrinterList.OnInitialize(basePath, bundleName);
    }
    std::string deviceID;
    if ((status = mPPDFile.GetDeviceID(&deviceID)) != 0) {
        return status;
    }
    return mSupportPrinterList.OnInitializeWithDeviceID(basePath, deviceID);
}

OSStatus CDataManager::InitializeCUPSPrintingData()
{
    std::string options;
    // Argument 5 of a CUPS filter is the option string.
    OSStatus status = mArgument.GetAt(5, &options);
    if (status != 0) {
        return status;
    }
    CCUPSOptionParser parser;
    parser.ParseCUPSOptions(options.c_str());
    return parser.CreateCUPSPrintingData(nullptr, 0, &mCUPSPrintingData);
}
