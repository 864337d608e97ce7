/*
 * Connects a print job to the status-monitor framework, using the PPD attributes and job arguments
 * held by the data manager. OnInitialize stores that manager and binds the framework, so it has to
 * precede every call that reads attributes. InitializeKVWarden then describes the job in a
 * fixed-layout record and keeps the returned instance, which IOSetup and IORelease pass back to
 * the framework.
 */
#include "CKVWardenManager.h"

#include "CCFString.h"
#include "CPTKPDataManager.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The maker's printer utility: its current and earlier editions and the folder of its printer
// bundles.
constexpr const char kUtilityApplication[] = "/Applications/Utilities/Kolva Printer Utility 2.app";
constexpr const char kEarlierUtilityApplication[] = "/Applications/Utilities/Kolva Printer Utility.app";
constexpr const char kUtilityBundleFolder[] =
    "/Applications/Utilities/Kolva Printer Utility 2.app/Contents/Resources/Printers";

}  // namespace

OSStatus CKVWardenManager::OnInitialize(CPTKPDataManager* dataManager)
{
    if (dataManager == nullptr) {
        return -108;
    }
    // Borrowed, not owned: the data manager must outlive this object's use of it.
    mDataManager = dataManager;
    std::string base;
    if (mDataManager->FindAttributeString("KVIJDriverBasePath", &base) != 0) {
        return -50;
    }
    return mFramework.OnInitialize(base);
}

OSStatus CKVWardenManager::GetJobAttribute(int32_t* out)
{
    if (out == nullptr) {
        return -108;
    }
    *out = 1;
    return 0;
}

bool CKVWardenManager::IsUTMachineBundleExist() const
{
    std::string name;
    // The name becomes one path component below the utility's Printers folder, so an empty name or
    // one with a slash counts as no bundle.
    if (mDataManager->FindAttributeString("KVIJPrinterUtilityBundleName", &name) != 0 ||
        name.empty() || name.find('/') != std::string::npos) {
        return false;
    }
    const std::string path = std::string(kUtilityBundleFolder) + "/" + name + ".bundle";
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Answers status 0 for any non-null out; the result is in the value. No utility path in the PPD
// gives 0, the earlier edition 1 and the current one 2. Any other path gives 2 if the printer's
// bundle exists in the current utility, else -1.
OSStatus CKVWardenManager::GetUtilityType(int32_t* out)
{
    if (out == nullptr) {
        return -108;
    }
    std::string path;
    if (mDataManager->FindAttributeString("APPrinterUtilityPath", &path) != 0) {
        *out = 0;
        return 0;
    }
    if (path == kUtilityApplication) {
        *out = 2;
    } else if (path == kEarlierUtilityApplication) {
        *out = 1;
    } else {
        *out = IsUTMachineBundleExist() ? 2 : -1;
    }
    return 0;
}

OSStatus CKVWardenManager::InitializeKVWarden()
{
    SKVWardenInitialize record;
    // Clears the reserved fields zero1 and zero2 too, which nothing below sets.
    std::memset(&record, 0, sizeof record);
    OSStatus status = GetUtilityType(&record.utilityType);
    if (status != 0) {
        return status;
    }
    std::string queue;
    std::string device;
    int job = 0;
    if ((status = mDataManager->GetQueueName(&queue)) != 0 ||
        (status = mDataManager->GetDeviceID(&device)) != 0 ||
        (status = mDataManager->GetJobID(&job)) != 0) {
        return status;
    }
    CCFString queueText;
    CCFString deviceText;
    if (queueText.Create(queue.c_str()) != 0 || deviceText.Create(device.c_str()) != 0) {
        return -50;
    }
    // The record holds bare string references, so both local wrappers have to stay alive until the
    // framework call returns.
    record.queueName = queueText;
    record.deviceID = deviceText;
    record.processID = int32_t(getpid());
    record.jobID = job;
    status = GetJobAttribute(&record.jobAttribute);
    if (status != 0) {
        return status;
    }
    return mFramework.InitializeKVWarden(&record, &mInstance);
}

OSStatus CKVWardenManager::IOSetup(_QIOHandlerInstance* plugin, _QIOHandlerInstance** handler)
{
    // The setup block goes out as 128 zero bytes; the handler comes back through the last
    // argument.
    SKVWardenIOSetup setup;
    std::memset(&setup, 0, sizeof setup);
    return mFramework.IOSetup(mInstance, &setup, plugin, handler);
}

void CKVWardenManager::IORelease(_QIOHandlerInstance* handler)
{
    // A null handler is skipped, so callers may release without checking that setup succeeded.
    if (handler != nullptr) {
        (void)mFramework.IORelease(mInstance, handler);
    }
}
