#include "CPTKPDebugManager.h"

#include "UFileManager.h"

#include "CCFString.h"
#include "CCFURL.h"
#include "UKolvaCache.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char kParameterFile[] = "DebugParameter.plist";
constexpr const char kPrintSettingFile[] = "PrintSetting.plist";
constexpr const char kPDFFile[] = "DebugPDF.pdf";

CFDataRef read_file(const std::string& path)
{
    int fd = UFileManager::OpenRegular(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return nullptr;
    }
    std::vector<UInt8> bytes;
    UInt8 chunk[65536];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            close(fd);
            return got == 0 ? CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size())) : nullptr;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

std::string utf8(CFStringRef text)
{
    if (text == nullptr) {
        return {};
    }
    CFIndex length = CFStringGetMaximumSizeForEncoding(CFStringGetLength(text),
                                                       kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(static_cast<size_t>(length));
    if (!CFStringGetCString(text, buffer.data(), length, kCFStringEncodingUTF8)) {
        return {};
    }
    return buffer.data();
}

// A URI's password never reaches a dump: "scheme://user:secret@host" becomes
// "scheme://user:****@host", wherever such a URI stands in the text.
std::string mask_credentials(const std::string& text)
{
    std::string out = text;
    for (size_t scheme = out.find("://"); scheme != std::string::npos;
         scheme = out.find("://", scheme + 3)) {
        const size_t start = scheme + 3;
        const size_t end = std::min(out.find_first_of("/ \t", start), out.size());
        const size_t at = out.rfind('@', end);
        if (at == std::string::npos || at < start) {
            continue;
        }
        const size_t colon = out.find(':', start);
        if (colon != std::string::npos && colon < at) {
            out.replace(colon + 1, at - colon - 1, "****");
        }
    }
    return out;
}

// The log folder switches debugging on only when nobody but its owner (this user or the
// administrator) can put things there.
bool is_trusted_folder(const std::string& path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    if (info.st_uid != geteuid() && info.st_uid != 0) {
        return false;
    }
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void point_at(const std::vector<std::string>& texts, std::vector<char*>* views)
{
    views->clear();
    for (const std::string& text : texts) {
        views->push_back(const_cast<char*>(text.c_str()));
    }
    views->push_back(nullptr);
}

// Strings of an array, each as UTF-8; false unless it is a non-empty array of strings.
bool strings_of(CFTypeRef value, std::vector<std::string>* out)
{
    if (value == nullptr || CFGetTypeID(value) != CFArrayGetTypeID()) {
        return false;
    }
    auto array = static_cast<CFArrayRef>(value);
    const CFIndex count = CFArrayGetCount(array);
    if (count == 0) {
        return false;
    }
    out->clear();
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef item = CFArrayGetValueAtIndex(array, i);
        if (item == nullptr || CFGetTypeID(item) != CFStringGetTypeID()) {
            return false;
        }
        out->push_back(utf8(static_cast<CFStringRef>(item)));
    }
    return true;
}

}  // namespace

CPTKPDebugManager::~CPTKPDebugManager()
{
    CleanupClass();
}

void CPTKPDebugManager::CleanupClass()
{
    mArgumentText.clear();
    mEnvironmentText.clear();
    mArguments.assign(1, nullptr);
    mEnvironment.assign(1, nullptr);
}

OSStatus CPTKPDebugManager::OnInitialize(int argc, char* const* argv, char* const* envp)
{
    CCFURL logFolder;
    CCFString logPath;
    if (UKolvaCache::GetPDFToKQPPage2Log(&logFolder) != 0 ||
        logFolder.CopyFileSystemPath(&logPath) != 0) {
        return 0;  // no log folder: no facility
    }
    mLogFolder = utf8(logPath);
    if (mLogFolder.empty() || !is_trusted_folder(mLogFolder)) {
        mLogFolder.clear();
        return 0;
    }
    OSStatus status = 0;
    // Subfolders switch dumps on only when they are as private as the log folder itself.
    if (is_trusted_folder(mLogFolder + "/inputpdf")) {
        status = CreateOutputFolder(mLogFolder + "/inputpdf");
        if (status != 0) {
            return status;
        }
    }
    const std::string pngFolder = mLogFolder + "/IMMDSavePNG";
    if (is_trusted_folder(pngFolder)) {
        status = mPNGWriter.OnInitialize(pngFolder.c_str(), true);
        if (status != 0) {
            return status;
        }
        mPNGDump = true;
    }
    if (argc == 3) {
        mLaunchedDebugger = true;
        return SetParameterFromDebugFile(mLogFolder);
    }
    status = SetParameterFromArgument(argc, argv, envp);
    if (status != 0) {
        return status;
    }
    return WriteParameterToFile(mLogFolder);
}

OSStatus CPTKPDebugManager::CreateOutputFolder(const std::string& parent)
{
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char name[64];
    snprintf(name, sizeof name, "%4d_%02d%02d_%02d%02d_%02d", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // The job's own folder, its owner's alone (not open to everyone); a second job started in
    // the same second gets "-1", "-2", ... behind the same name.
    const std::string base = parent + "/" + name;
    for (int n = 0; n < 100; ++n) {
        const std::string folder = n == 0 ? base : base + "-" + std::to_string(n);
        if (mkdir(folder.c_str(), 0700) == 0) {
            mJobFolder = folder;
            return 0;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return -50;
}

OSStatus CPTKPDebugManager::SetParameterFromArgument(int argc, char* const* argv, char* const* envp)
{
    if (envp == nullptr || envp[0] == nullptr) {
        return -50;
    }
    mArgumentText.clear();
    for (int i = 0; i < argc; ++i) {
        mArgumentText.emplace_back(argv != nullptr && argv[i] != nullptr ? argv[i] : "");
    }
    mEnvironmentText.clear();
    for (char* const* entry = envp; *entry != nullptr; ++entry) {
        mEnvironmentText.emplace_back(*entry);
    }
    point_at(mArgumentText, &mArguments);
    point_at(mEnvironmentText, &mEnvironment);
    mValidParameter = true;
    return 0;
}

OSStatus CPTKPDebugManager::SetParameterFromDebugFile(const std::string& folder)
{
    mValidParameter = false;
    CFDataRef data = read_file(folder + "/" + kParameterFile);
    if (data == nullptr) {
        return -50;
    }
    CFPropertyListRef list =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    if (list == nullptr) {
        return -50;
    }
    OSStatus status = -50;
    if (CFGetTypeID(list) == CFDictionaryGetTypeID()) {
        auto dictionary = static_cast<CFDictionaryRef>(list);
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        if (strings_of(CFDictionaryGetValue(dictionary, CFSTR("ArgumentArray")), &arguments) &&
            strings_of(CFDictionaryGetValue(dictionary, CFSTR("EnvironmentArray")), &environment)) {
            mArgumentText = std::move(arguments);
            mEnvironmentText = std::move(environment);
            point_at(mArgumentText, &mArguments);
            point_at(mEnvironmentText, &mEnvironment);
            mValidParameter = true;
            status = 0;
        }
    }
    CFRelease(list);
    return status;
}

OSStatus CPTKPDebugManager::GetDictionaryWithParameter(int count, char* const* vector,
                                                       CFMutableArrayRef* out)
{
    if (out == nullptr) {
        return -108;
    }
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (array == nullptr) {
        return -108;
    }
    for (int i = 0; vector != nullptr && (count < 0 ? vector[i] != nullptr : i < count); ++i) {
        const std::string masked = mask_credentials(vector[i] != nullptr ? vector[i] : "");
        CFStringRef text = CFStringCreateWithCString(nullptr, masked.c_str(), kCFStringEncodingUTF8);
        if (text == nullptr) {
            text = CFStringCreateWithCString(nullptr, "", kCFStringEncodingUTF8);
        }
        CFArrayAppendValue(array, text);
        CFRelease(text);
    }
    *out = array;
    return 0;
}

OSStatus CPTKPDebugManager::WriteParameterToFile(const std::string& folder)
{
    CFMutableArrayRef arguments = nullptr;
    CFMutableArrayRef environment = nullptr;
    OSStatus status = GetDictionaryWithParameter(GetArgumentCount(), mArguments.data(), &arguments);
    if (status == 0) {
        status = GetDictionaryWithParameter(-1, mEnvironment.data(), &environment);
    }
    if (status == 0) {
        const void* keys[] = {CFSTR("ArgumentArray"), CFSTR("EnvironmentArray")};
        const void* values[] = {arguments, environment};
        CFDictionaryRef dictionary =
            CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                               &kCFTypeDictionaryValueCallBacks);
        CFDataRef data = dictionary != nullptr
                             ? CFPropertyListCreateData(nullptr, dictionary,
                                                        kCFPropertyListXMLFormat_v1_0, 0, nullptr)
                             : nullptr;
        status = data != nullptr ? WriteToFile(data, folder, kParameterFile) : -108;
        if (data != nullptr) {
            CFRelease(data);
        }
        if (dictionary != nullptr) {
            CFRelease(dictionary);
        }
    }
    if (arguments != nullptr) {
        CFRelease(arguments);
    }
    if (environment != nullptr) {
        CFRelease(environment);
    }
    return status;
}

OSStatus CPTKPDebugManager::WritePrintSettingToFile(CFDictionaryRef setting)
{
    if (mLaunchedDebugger || mLogFolder.empty()) {
        return 0;
    }
    if (setting == nullptr) {
        return -50;
    }
    CFDataRef data =
        CFPropertyListCreateData(nullptr, setting, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    if (data == nullptr) {
        return -50;
    }
    OSStatus status = WriteToFile(data, mLogFolder, kPrintSettingFile);
    CFRelease(data);
    return status;
}

OSStatus CPTKPDebugManager::WritePDFToFile(CFDataRef data)
{
    if (mLogFolder.empty()) {
        return 0;
    }
    return WriteToFile(data, mLogFolder, kPDFFile);
}

CFDataRef CPTKPDebugManager::GetPDFFile() const
{
    if (mLogFolder.empty()) {
        return nullptr;
    }
    return read_file(mLogFolder + "/" + kPDFFile);
}

OSStatus CPTKPDebugManager::WriteIOPDFToFile(CFDataRef data)
{
    if (mJobFolder.empty()) {
        return 0;
    }
    return WriteToFile(data, mJobFolder, "Input.pdf");
}

OSStatus CPTKPDebugManager::GetDebugJobFolderURL(CCFURL* out) const
{
    if (out == nullptr) {
        return -108;
    }
    if (mJobFolder.empty()) {
        return -50;
    }
    CCFString path;
    if (path.Create(mJobFolder.c_str()) != 0) {
        return -50;
    }
    return out->CreateFromFileSystem(path, nullptr, true, kCFURLPOSIXPathStyle);
}

OSStatus CPTKPDebugManager::StartPage(int32_t width, int32_t height, int32_t bytesPerPixel,
                                      uint32_t alphaInfo)
{
    return mPNGDump ? mPNGWriter.StartPage(width, height, bytesPerPixel, alphaInfo) : 0;
}

OSStatus CPTKPDebugManager::SetRaster(const void* rows, int32_t firstRow, int32_t rowCount)
{
    return mPNGDump ? mPNGWriter.SetRaster(rows, firstRow, rowCount) : 0;
}

OSStatus CPTKPDebugManager::EndPage()
{
    return mPNGDump ? mPNGWriter.EndPage() : 0;
}

// Job data: created for the owner only (never world-writable), and never through a planted link.
OSStatus CPTKPDebugManager::WriteToFile(CFDataRef data, const std::string& folder, const char* name)
{
    if (data == nullptr || name == nullptr || folder.empty()) {
        return -50;
    }
    const std::string path = folder + "/" + name;
    int fd = UFileManager::OpenRegular(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        return -50;
    }
    fchmod(fd, 0600);
    const UInt8* bytes = CFDataGetBytePtr(data);
    size_t left = size_t(CFDataGetLength(data));
    while (left > 0) {
        ssize_t done = write(fd, bytes, left);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            close(fd);
            return -50;
        }
        bytes += done;
        left -= size_t(done);
    }
    return close(fd) == 0 ? 0 : -50;
}
