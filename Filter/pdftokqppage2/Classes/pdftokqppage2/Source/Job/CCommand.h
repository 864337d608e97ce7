// Job-language command bytes of the debug facility: a command owns its bytes (C allocator) and
// can log its value per print setting into a tab-separated file of the log folder.
#pragma once

#include "CFILE.h"
#include "CLog.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <string>

class CCommand {
public:
    CCommand() = default;
    // Adopts bytes made with the C allocator.
    CCommand(void* bytes, size_t length) : mBytes(bytes), mLength(length) {}
    virtual ~CCommand();
    CCommand(const CCommand&) = delete;
    CCommand& operator=(const CCommand&) = delete;

    // -50 when there are no bytes.
    [[nodiscard]] virtual OSStatus Get(const void** bytes, size_t* length) const;
    virtual bool IsValid() const { return mBytes != nullptr && mLength != 0; }
    [[nodiscard]] virtual OSStatus WriteCommandParam(const char* folder, CFDictionaryRef setting,
                                                     bool newline);

protected:
    void* mBytes = nullptr;
    size_t mLength = 0;
};

class CKJLCommand : public CCommand {
public:
    using CCommand::CCommand;
    ~CKJLCommand() override = default;

    // "@name=value\r\n" logs value into "<folder>/name.xls".
    [[nodiscard]] OSStatus WriteCommandParam(const char* folder, CFDictionaryRef setting,
                                             bool newline) override;
};

// A log whose file is opened for appending.
class CCommandLog : public CLog, public CFILE {
public:
    CCommandLog() = default;
    ~CCommandLog() override = default;

    // An existing file is appended to; a new one is made for the owner only and gets the
    // column line followed by the header.
    [[nodiscard]] OSStatus CreateLogFile(const char* folder, const char* fileName,
                                         const char* header);
    // The paper, media and colour identifiers and the input and output resolutions.
    [[nodiscard]] OSStatus WritePrintSetting(CFDictionaryRef setting);

    void Write(const char* text) override;
    void Write(CFStringRef text) override;
    void Write(const void* bytes, size_t count) override;
};
