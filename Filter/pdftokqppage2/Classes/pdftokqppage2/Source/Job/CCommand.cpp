/*
 * Appends print results to tab-separated log files, one file for each command name. A command
 * splits its stored bytes into a name and a value; the name picks the file and heads the last
 * column. The log object creates the file with its heading row on first use, then opens it for
 * appending. The setting columns must be written before the value, because the row has to follow
 * the order of the heading. Failures to open the file or read the settings are returned, while
 * failed writes are dropped.
 */
#include "CCommand.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Leaves the output untouched when the key is missing or is not a number, so the caller's initial
// value stands.
bool int_value(CFDictionaryRef setting, const char* key, int* out)
{
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef value = CFDictionaryGetValue(setting, name);
    CFRelease(name);
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) {
        return false;
    }
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, out);
    return true;
}

}  // namespace

CCommand::~CCommand()
{
    // The bytes are owned and released with free, so they must come from malloc or a relative of
    // it.
    free(mBytes);
}

OSStatus CCommand::Get(const void** bytes, size_t* length) const
{
    // Lends out the command's own buffer, which is gone once the command is destroyed.
    if (mBytes == nullptr || bytes == nullptr || length == nullptr) {
        return -50;
    }
    *bytes = mBytes;
    *length = mLength;
    return 0;
}

OSStatus CCommand::WriteCommandParam(const char*, CFDictionaryRef, bool)
{
    return 0;
}

OSStatus CKJLCommand::WriteCommandParam(const char* folder, CFDictionaryRef setting, bool newline)
{
    if (!IsValid() || folder == nullptr) {
        return -50;
    }
    const std::string text(static_cast<const char*>(mBytes), mLength);
    const size_t equals = text.find('=');
    // Expects one leading byte, a name, '=', a value and two trailing bytes. In "@INK=42;;" the
    // sign is at 4 and the size is 9, so the name is "INK" and the value has 9 - 4 - 1 - 2 = 2
    // characters, "42". The size test keeps that subtraction from wrapping.
    if (equals == std::string::npos || equals < 1 || text.size() < equals + 3) {
        return -50;
    }
    const std::string name = text.substr(1, equals - 1);
    if (name.empty() || name.find('/') != std::string::npos) {
        return -50;  // a name, never a path
    }
    const std::string value = text.substr(equals + 1, text.size() - equals - 1 - 2);
    CCommandLog log;
    OSStatus status = log.CreateLogFile(folder, (name + ".xls").c_str(), (name + "\n").c_str());
    if (status != 0) {
        return status;
    }
    if (setting != nullptr) {
        status = log.WritePrintSetting(setting);
        if (status != 0) {
            return status;
        }
    }
    log.Write(value.c_str());
    if (newline) {
        log.Write("\n");
    }
    return 0;
}

OSStatus CCommandLog::CreateLogFile(const char* folder, const char* fileName, const char* header)
{
    if (folder == nullptr || fileName == nullptr) {
        return -50;
    }
    const std::string path = std::string(folder) + "/" + fileName;
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link counts as existing and is then refused
    // as not a regular file.
    const bool exists = lstat(path.c_str(), &info) == 0;
    if (!exists) {
        // Made for the owner only, and never through a planted link.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            return -50;
        }
        close(fd);
    } else if (!S_ISREG(info.st_mode)) {
        return -50;
    }
    OSStatus status = Open(path.c_str(), kFileModeAppendUpdate);
    if (status != 0) {
        return status;
    }
    // Only a file created by this call gets the heading; an existing one is simply continued.
    if (!exists) {
        Write("PaperSize\tMedia\tInk\tInputResolution\tOutputResolution\t");
        if (header != nullptr) {
            Write(header);
        }
    }
    return 0;
}

OSStatus CCommandLog::WritePrintSetting(CFDictionaryRef setting)
{
    int paper = 0, media = 0, color = 0, inH = 0, inV = 0, outH = 0, outV = 0;
    if (setting == nullptr || !int_value(setting, "PaperSizeID", &paper) ||
        !int_value(setting, "MediaID", &media) || !int_value(setting, "ColorID", &color) ||
        !int_value(setting, "InputResolutionH", &inH) ||
        !int_value(setting, "InputResolutionV", &inV)) {
        return -50;
    }
    // Optional, unlike the five values above: a missing output resolution is logged as 0.
    int_value(setting, "OutputResolutionH", &outH);
    int_value(setting, "OutputResolutionV", &outV);
    // Seven integers of at most 11 characters, seven separators and the terminator need 85 bytes,
    // so the line fits.
    char line[128];
    snprintf(line, sizeof line, "%d\t%d\t%d\t%d*%d\t%d*%d\t", paper, media, color, inH, inV, outH,
             outV);
    Write(line);
    return 0;
}

void CCommandLog::Write(const char* text)
{
    if (text != nullptr) {
        Write(text, strlen(text));
    }
}

void CCommandLog::Write(CFStringRef text)
{
    if (text == nullptr) {
        return;
    }
    const CFIndex size =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(static_cast<size_t>(size));
    // Text that cannot be converted is left out entirely.
    if (CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8)) {
        Write(buffer.data());
    }
}

void CCommandLog::Write(const void* bytes, size_t count)
{
    if (!IsOpen() || bytes == nullptr || count == 0) {
        return;
    }
    size_t written = 0;
    (void)WriteData(bytes, count, &written);  // a log swallows its failures
}
