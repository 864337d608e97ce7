// Holding, reading and assembling the print setting.
#include "CSettingManager.h"

#include "CPTKPConvertManager.h"
#include "CPTKPDataManager.h"
#include "CTerminalLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The override changes what is printed, so it is honoured only from a file that no other user
// could have planted or changed: a regular file, reached without a link, in a folder that is
// no link, both owned by root or by us and writable by nobody else.
bool is_trusted_entry(const struct stat& info, bool folder)
{
    // A link seen through lstat is neither a directory nor a regular file, so it fails this test
    // whichever kind is asked for.
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
        return false;
    }
    if (info.st_uid != 0 && info.st_uid != geteuid()) {
        return false;
    }
    // Mode 0644 passes because 0644 & 0022 is 0; mode 0664 leaves the group bit 0020 and is
    // refused.
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// 0 with the bytes; 1 when the file is absent or not to be trusted; another code on failure.
OSStatus read_trusted_file(const char* path, std::vector<uint8_t>* bytes)
{
    std::string folder(path);
    const size_t slash = folder.rfind('/');
    // Cuts the parent folder from the path: "/a/b.plist" gives "/a". For "/b.plist" the slash is
    // at 0 and cutting there would leave an empty name, so "/" is used.
    folder = (slash == std::string::npos || slash == 0) ? std::string("/") : folder.substr(0, slash);
    struct stat folderInfo {};
    struct stat fileInfo {};
    if (lstat(path, &fileInfo) != 0) {
        return 1;
    }
    if (lstat(folder.c_str(), &folderInfo) != 0 || !is_trusted_entry(folderInfo, true) ||
        !is_trusted_entry(fileInfo, false)) {
        return 1;
    }
    // O_NOFOLLOW makes the open fail if the last component has become a link. O_NONBLOCK keeps it
    // from waiting on a pipe put in the file's place, which the fstat check below then rejects.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -50;
    }
    struct stat opened {};
    // The file opened must be the one checked, not one swapped in since.
    if (fstat(fd, &opened) != 0 || opened.st_dev != fileInfo.st_dev ||
        opened.st_ino != fileInfo.st_ino || !is_trusted_entry(opened, false)) {
        close(fd);
        return 1;
    }
    bytes->clear();
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got < 0) {
            // A read interrupted by a signal before it delivered data is repeated, not treated as
            // a failure.
            if (errno == EINTR) {
                continue;
            }
            close(fd);
            return -50;
        }
        if (got == 0) {
            break;
        }
        bytes->insert(bytes->end(), chunk, chunk + got);
        // Tested after the chunk is added, so a file of exactly 64 MiB (67108864 bytes) still
        // passes and a larger one is given up at most one chunk beyond the limit.
        if (bytes->size() > (64u << 20)) {
            close(fd);
            return -50;
        }
    }
    close(fd);
    return 0;
}

// Writes the source's pairs into target, replacing values under keys that target already has and
// keeping its other keys. The fetched pointers carry no count of their own, so source must stay
// alive until the loop ends.
void set_all(CFMutableDictionaryRef target, CFDictionaryRef source)
{
    const CFIndex count = CFDictionaryGetCount(source);
    std::vector<const void*> keys(static_cast<size_t>(count));
    std::vector<const void*> values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(source, keys.data(), values.data());
    for (CFIndex i = 0; i < count; ++i) {
        CFDictionarySetValue(target, keys[static_cast<size_t>(i)], values[static_cast<size_t>(i)]);
    }
}

}  // namespace

OSStatus CSettingManager::OnInitialize(CPTKPDataManager* dataManager, CFDictionaryRef dictionary)
{
    // Stored before anything else because InitializePrintSetting and AppendAdditionalInformation
    // both read it.
    mDataManager = dataManager;
    if (dictionary != nullptr) {
        // A supplied dictionary is used as given: no conversion runs, and neither the job
        // identifier nor the override file is merged into it.
        mPrintSetting.Attach(dictionary, true);
        return 0;
    }
    return InitializePrintSetting();
}

OSStatus CSettingManager::GetData(const char* key, std::string* out) const
{
    return mPrintSetting.GetData(key, out);
}

OSStatus CSettingManager::GetData(const char* key, int32_t* out) const
{
    return mPrintSetting.GetData(key, out);
}

OSStatus CSettingManager::GetData(const char* key, int32_t* out, int32_t fallback) const
{
    return job_cf::get_int(mPrintSetting.GetTypeRef(), key, out, fallback);
}

OSStatus CSettingManager::GetData(const char* key, SJobRect* out) const
{
    if (out == nullptr) {
        return -108;
    }
    // An absent key gives null, which is_array refuses, so an absent key, another kind of value
    // and a wrong element count all end in -50.
    CFTypeRef value = job_cf::lookup(mPrintSetting.GetTypeRef(), key);
    if (!job_cf::is_array(value) || CFArrayGetCount(static_cast<CFArrayRef>(value)) != 4) {
        return -50;
    }
    // The edges are gathered locally first, so an element that is no number leaves *out untouched.
    // An array 10, 20, 800, 600 gives top 10, left 20, bottom 800, right 600.
    double edges[4] = {};
    for (CFIndex i = 0; i < 4; ++i) {
        if (job_cf::get_double(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(value), i),
                               &edges[i]) != 0) {
            return -50;
        }
    }
    out->top = edges[0];
    out->left = edges[1];
    out->bottom = edges[2];
    out->right = edges[3];
    return 0;
}

// Works by copy and swap: the pair is set in a mutable copy, which then takes the place of the
// held dictionary. Until that last step a failure leaves the current setting as it was. An
// existing value under the key is replaced.
OSStatus CSettingManager::AppendData(const char* key, int64_t value)
{
    if (!mPrintSetting.IsValid() || key == nullptr) {
        return -50;
    }
    // Capacity 0 means no size limit. The copy is shallow, so the values are shared with the old
    // dictionary and only the table of keys is new.
    job_cf::StRef copy(CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0,
                                                     mPrintSetting.GetTypeRef()));
    job_cf::StRef name(job_cf::make_string(key));
    job_cf::StRef number(job_cf::make_int64(value));
    if (copy.Get() == nullptr || name.Get() == nullptr || number.Get() == nullptr) {
        return -50;
    }
    CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(const_cast<void*>(copy.Get())),
                         name.Get(), number.Get());
    // Detach gives up the scope's reference and Attach with false takes it over without adding
    // one. Using Get here would let copy release the dictionary that the wrapper holds.
    mPrintSetting.Attach(static_cast<CFDictionaryRef>(copy.Detach()), false);
    return 0;
}

// Puts the job identifier into the setting by the same copy and swap as AppendData. It needs both
// a held dictionary and a data manager, so the converted setting must be attached before the call.
OSStatus CSettingManager::AppendAdditionalInformation()
{
    if (!mPrintSetting.IsValid() || mDataManager == nullptr) {
        return -50;
    }
    std::string identifier;
    OSStatus status = mDataManager->GetJobInfoID(&identifier);
    if (status != 0) {
        return status;
    }
    job_cf::StRef copy(CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0,
                                                     mPrintSetting.GetTypeRef()));
    job_cf::StRef name(job_cf::make_string("KJLJobInfoJHCommandParam"));
    // Stored as raw bytes with no terminator, not as a string; an empty identifier yields an empty
    // data value, not an error.
    job_cf::StRef data(CFDataCreate(kCFAllocatorDefault,
                                    reinterpret_cast<const UInt8*>(identifier.data()),
                                    static_cast<CFIndex>(identifier.size())));
    if (copy.Get() == nullptr || name.Get() == nullptr || data.Get() == nullptr) {
        return -50;
    }
    CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(const_cast<void*>(copy.Get())),
                         name.Get(), data.Get());
    mPrintSetting.Attach(static_cast<CFDictionaryRef>(copy.Detach()), false);
    return 0;
}

// On success with *applied true, *merged carries one reference that the caller must adopt or
// release. In every other case *merged is not written, so *applied has to be tested first.
OSStatus CSettingManager::ApplyOverride(const char* path, CFDictionaryRef setting,
                                        CFDictionaryRef* merged, bool* applied)
{
    if (setting == nullptr || merged == nullptr || applied == nullptr) {
        return -108;
    }
    *applied = false;
    std::vector<uint8_t> bytes;
    OSStatus status = read_trusted_file(path, &bytes);
    // Code 1 means there is no override to use, which is a normal outcome; any other nonzero code
    // stops the job setup.
    if (status == 1) {
        return 0;
    }
    if (status != 0) {
        return status;
    }
    job_cf::StRef data(CFDataCreate(kCFAllocatorDefault, bytes.data(),
                                    static_cast<CFIndex>(bytes.size())));
    if (data.Get() == nullptr) {
        return -50;
    }
    job_cf::StRef plist(CFPropertyListCreateWithData(kCFAllocatorDefault,
                                                     static_cast<CFDataRef>(data.Get()),
                                                     kCFPropertyListImmutable, nullptr, nullptr));
    // This also catches a parse failure, because is_dictionary answers false for null.
    if (!job_cf::is_dictionary(plist.Get())) {
        return -50;
    }
    CFDictionaryRef overrides = static_cast<CFDictionaryRef>(plist.Get());
    job_cf::StRef copy(CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, setting));
    if (copy.Get() == nullptr) {
        return -50;
    }
    CFMutableDictionaryRef result = static_cast<CFMutableDictionaryRef>(const_cast<void*>(copy.Get()));
    set_all(result, overrides);
    job_cf::StRef subKey(job_cf::make_string("SubPrintSetting"));
    // Looked up after the merge, so a sub setting brought in by the override file itself is the
    // one extended below.
    CFTypeRef sub = CFDictionaryGetValue(result, subKey.Get());
    if (job_cf::is_dictionary(sub)) {
        // The sub dictionary is still shared with the dictionary it came from, so it is changed
        // through a copy. An override holding "Nup" = 1 thereby sets Nup in both the main and the
        // sub setting.
        job_cf::StRef subCopy(CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0,
                                                            static_cast<CFDictionaryRef>(sub)));
        if (subCopy.Get() == nullptr) {
            return -50;
        }
        set_all(static_cast<CFMutableDictionaryRef>(const_cast<void*>(subCopy.Get())), overrides);
        CFDictionarySetValue(result, subKey.Get(), subCopy.Get());
    }
    *merged = static_cast<CFDictionaryRef>(copy.Detach());
    *applied = true;
    return 0;
}

// The order matters: convert, attach the results, add the job identifier, then apply the override.
// Coming last, the override wins over both the converted values and the identifier.
OSStatus CSettingManager::InitializePrintSetting()
{
    if (mDataManager == nullptr) {
        return -108;
    }
    OSStatus status = 0;
    {
        CPTKPConvertManager converter;
        if ((status = converter.OnInitialize(mDataManager)) != 0 ||
            (status = converter.OnConvertData()) != 0) {
            return status;
        }
        CFDictionaryRef printSetting = nullptr;
        CFDictionaryRef cupsOptions = nullptr;
        status = converter.GetConvertData(&printSetting, &cupsOptions);
        // Both results are adopted before the status is examined, so references handed out along
        // with an error still get an owner.
        if (printSetting != nullptr) {
            mPrintSetting.Attach(printSetting, false);
        }
        if (cupsOptions != nullptr) {
            mDataManager->GetCUPSOptions()->Attach(cupsOptions, false);
        }
        if (status != 0) {
            return status;
        }
        // This fails with -50 when the conversion reported success but gave no print setting.
        if ((status = AppendAdditionalInformation()) != 0) {
            return status;
        }
        CFDictionaryRef merged = nullptr;
        bool applied = false;
        if ((status = ApplyOverride(kPrintSettingOverwritePath, mPrintSetting.GetTypeRef(),
                                    &merged, &applied)) != 0) {
            return status;
        }
        if (applied) {
            CTerminalLog::WriteToTerminal("*** PrintSetting is over-written. ***\n");
            // The old dictionary was only borrowed by ApplyOverride, which has returned, so it can
            // now be replaced.
            mPrintSetting.Attach(merged, false);
        }
    }   // the framework's context closes here, on every path
    return 0;
}
