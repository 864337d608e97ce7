// Binding of the settings framework: the bundle, its one message entry point and the context
// handle that is open between the initialise and the terminate message.
//
// Every request is one operation and one release on the same record. The bundle stays loaded
// for the life of the process; destroying the binding closes an open context.
#pragma once

#include "CCFBundle.h"
#include "SConvertManagerRecords.h"
#include "JobCFSupport.h"

class CCUPSFilterArgument;

// The settings framework's identifier and its fixed location.
inline constexpr const char* kConvertManagerBundleID = "com.kolva.print.KVConvertManager";
inline constexpr const char* kConvertManagerPath =
    "/Library/Printers/KOLVA/InkjetPrinter2/Libraries/KVConvertManager.framework";

class CPTKPConvertManagerFramework : public CCFBundle {
public:
    CPTKPConvertManagerFramework() = default;
    ~CPTKPConvertManagerFramework() override;

    [[nodiscard]] OSStatus OnInitialize(const CCUPSFilterArgument* arguments);

    [[nodiscard]] OSStatus SendConvertDataMessage(char* const* argv, uint32_t argc,
                                                  char* const* envp, const void* document);
    // The returned dictionary is retained into *out (the caller owns that count).
    [[nodiscard]] OSStatus SendGetFilterParameterMessage(CFDictionaryRef* out);
    [[nodiscard]] OSStatus SendGetCUPSOptionParameterMessage(CFDictionaryRef* out);
    [[nodiscard]] OSStatus SendTerminateMessage();

    bool HasOpenContext() const { return mContext != 0; }

private:
    OSStatus Bind();
    OSStatus SendInitializeMessage(const CCUPSFilterArgument* arguments);
    OSStatus SendMessageToConvertManager(uint32_t message, void* record, void* out);
    OSStatus SendOperateMessageToConvertManager(uint32_t message, void* record, void* out);
    void SendReleaseMessageToConvertManager(uint32_t message, void* record);
    OSStatus GetDictionary(uint32_t message, CFDictionaryRef* out);
    void FillHeader(SConvertManagerHeader* header, uint32_t size) const;

    SendMessageToConvertManagerProc mEntry = nullptr;
    uint64_t mContext = 0;      // 0 = no context open
    uint32_t mReturned32 = 0;
    uint64_t mReturned64 = 0;
};
