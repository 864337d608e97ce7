// The settings-framework binding and its five messages.
#include "CPTKPConvertManagerFramework.h"

#include "CCUPSFilterArgument.h"
#include "UFrameworkBinding.h"

#include <cstring>

// Talks to the settings framework through one bound function that takes a message number and a
// record. OnInitialize binds it and opens a context, whose handle FillHeader then puts into the
// later records. Requests that need a context give -108 without one, and an operation that
// succeeds is followed by a release message on the same record. Terminating clears the handle, so
// the destructor sends nothing after an earlier successful terminate and tries again after a
// failed one.
CPTKPConvertManagerFramework::~CPTKPConvertManagerFramework()
{
    (void)SendTerminateMessage();
}

OSStatus CPTKPConvertManagerFramework::Bind()
{
    OSStatus status = UFrameworkBinding::CreateBundle(this, kConvertManagerBundleID,
                                                      kConvertManagerPath);
    if (status != 0) {
        return status;
    }
    // BindEntries writes the function's address into mEntry through the void pointer, so the name
    // and the type of mEntry must both match the framework's function.
    const UFrameworkBinding::SEntry entries[] = {
        {"SendMessageToConvertManager", reinterpret_cast<void**>(&mEntry)},
    };
    return UFrameworkBinding::BindEntries(*this, entries);
}

OSStatus CPTKPConvertManagerFramework::OnInitialize(const CCUPSFilterArgument* arguments)
{
    const OSStatus status = Bind();
    if (status != 0) {
        return status;
    }
    return SendInitializeMessage(arguments);
}

// size is that of the whole record, not of the header alone; callers zero the record first, so
// fields they do not set are 0.
void CPTKPConvertManagerFramework::FillHeader(SConvertManagerHeader* header, uint32_t size) const
{
    header->size = size;
    header->version = kConvertManagerRecordVersion;
    header->context = mContext;
}

OSStatus CPTKPConvertManagerFramework::SendMessageToConvertManager(uint32_t message, void* record,
                                                                   void* out)
{
    if (mEntry == nullptr) {
        return -50;
    }
    return mEntry(message, record, out);
}

OSStatus CPTKPConvertManagerFramework::SendOperateMessageToConvertManager(uint32_t message,
                                                                          void* record, void* out)
{
    return SendMessageToConvertManager(message, record, out);
}

// A release is the request's own number plus the release bit. Its result is dropped, since the
// outcome of the request is already decided.
void CPTKPConvertManagerFramework::SendReleaseMessageToConvertManager(uint32_t message,
                                                                      void* record)
{
    (void)SendMessageToConvertManager(message + kConvertManagerReleaseBit, record, nullptr);
}

OSStatus CPTKPConvertManagerFramework::SendInitializeMessage(const CCUPSFilterArgument* arguments)
{
    job_cf::StRef printerID;
    // Without arguments the record carries a null printer ID. With them, a failed lookup ends the
    // method before any message is sent.
    if (arguments != nullptr) {
        CFStringRef id = nullptr;
        const OSStatus status = arguments->GetPrinterID(&id);
        if (status != 0) {
            return status;
        }
        printerID.Reset(id);
    }
    SConvertManagerInitialize record;
    std::memset(&record, 0, sizeof(record));
    FillHeader(&record.header, sizeof(record));
    // FillHeader copied mContext; the handle is cleared here because this message is the one that
    // returns it.
    record.header.context = 0;
    record.interfaceVersion = kConvertManagerRecordVersion;
    record.printerID = static_cast<CFStringRef>(printerID.Get());
    const OSStatus status =
        SendOperateMessageToConvertManager(kConvertManagerInitialize, &record, nullptr);
    if (status != 0) {
        return status;
    }
    // Copied out before the release message, which receives the same record and could change it.
    mContext = record.header.context;
    mReturned32 = record.returned32;
    mReturned64 = record.returned64;
    SendReleaseMessageToConvertManager(kConvertManagerInitializeRelease, &record);
    return 0;
}

OSStatus CPTKPConvertManagerFramework::SendConvertDataMessage(char* const* argv, uint32_t argc,
                                                              char* const* envp,
                                                              const void* document)
{
    if (mContext == 0) {
        return -108;
    }
    SConvertManagerConvert record;
    std::memset(&record, 0, sizeof(record));
    FillHeader(&record.header, sizeof(record));
    record.argv = argv;
    record.argc = argc;
    record.envp = envp;
    record.document = document;
    const OSStatus status =
        SendOperateMessageToConvertManager(kConvertManagerConvert, &record, nullptr);
    // An operation that failed gets no release message.
    if (status != 0) {
        return status;
    }
    SendReleaseMessageToConvertManager(kConvertManagerConvert, &record);
    return 0;
}

OSStatus CPTKPConvertManagerFramework::GetDictionary(uint32_t message, CFDictionaryRef* out)
{
    if (mContext == 0 || out == nullptr) {
        return -108;
    }
    SConvertManagerGetDictionary record;
    std::memset(&record, 0, sizeof(record));
    FillHeader(&record.header, sizeof(record));
    const OSStatus status = SendOperateMessageToConvertManager(message, &record, nullptr);
    if (status != 0) {
        return status;
    }
    // The operation itself succeeded, so the record is released even when its value is rejected;
    // *out then stays untouched.
    if (!job_cf::is_dictionary(record.dictionary)) {
        SendReleaseMessageToConvertManager(message, &record);
        return -50;
    }
    // Retained before the release, which may free the framework's own reference.
    CFRetain(record.dictionary);
    *out = record.dictionary;
    SendReleaseMessageToConvertManager(message, &record);
    return 0;
}

OSStatus CPTKPConvertManagerFramework::SendGetFilterParameterMessage(CFDictionaryRef* out)
{
    return GetDictionary(kConvertManagerGetFilterParameter, out);
}

OSStatus CPTKPConvertManagerFramework::SendGetCUPSOptionParameterMessage(CFDictionaryRef* out)
{
    return GetDictionary(kConvertManagerGetCUPSOptionParameter, out);
}

OSStatus CPTKPConvertManagerFramework::SendTerminateMessage()
{
    if (mContext == 0) {
        return 0;
    }
    SConvertManagerTerminate record;
    std::memset(&record, 0, sizeof(record));
    FillHeader(&record.header, sizeof(record));
    const OSStatus status =
        SendOperateMessageToConvertManager(kConvertManagerTerminate, &record, nullptr);
    // The handle is kept on failure, so a later call can send the message again.
    if (status != 0) {
        return status;
    }
    mContext = 0;
    mReturned32 = 0;
    mReturned64 = 0;
    SendReleaseMessageToConvertManager(kConvertManagerTerminate, &record);
    return 0;
}
