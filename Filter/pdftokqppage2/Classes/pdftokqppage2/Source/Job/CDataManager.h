// The base of the job's data hub: the filter arguments and environment, the supported-printer
// entry, the queue's PPD and the CUPS printing data (the typed option dictionary).
#pragma once

#include "CCUPSFilterArgument.h"
#include "CCUPSOptionParser.h"
#include "CPPDFile.h"
#include "CSupportPrinterList.h"

#include <string>

class CDataManager {
public:
    CDataManager() = default;
    virtual ~CDataManager() = default;
    CDataManager(const CDataManager&) = delete;
    CDataManager& operator=(const CDataManager&) = delete;

    virtual OSStatus InitializeArgument(int argc, char* const* argv, char* const* envp);

    CSupportPrinterList* GetSupportPrinterList() { return &mSupportPrinterList; }
    CPPDFile* GetBasePPDFile() { return &mPPDFile; }
    const CCUPSFilterArgument& GetArgument() const { return mArgument; }
    const CCUPSFilterEnv& GetEnv() const { return mEnv; }
    CCUPSPrintingData* GetCUPSOption() { return &mCUPSPrintingData; }

    // -50 when the PPD lacks the attribute.
    [[nodiscard]] OSStatus FindAttribute(const char* key, CPPDAttribute* out) const;
    [[nodiscard]] OSStatus FindAttributeString(const char* key, std::string* out) const;
    [[nodiscard]] OSStatus GetQueueName(std::string* out) const { return mArgument.GetAt(0, out); }
    [[nodiscard]] OSStatus GetJobID(int* out) const;

protected:
    // Fetches, opens and (when temporary) removes the queue's PPD into `file`.
    OSStatus OpenQueuePPD(CPPDFile* file) const;
    OSStatus InitializePPDInfo();
    OSStatus InitializeSupportPrinterList();
    OSStatus InitializeCUPSPrintingData();

    CCUPSFilterArgument mArgument;
    CCUPSFilterEnv mEnv;
    CSupportPrinterList mSupportPrinterList;
    CPPDFile mPPDFile;
    CCUPSPrintingData mCUPSPrintingData;
};
