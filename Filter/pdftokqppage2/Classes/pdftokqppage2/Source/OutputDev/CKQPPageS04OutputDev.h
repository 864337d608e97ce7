// The page output device over the rendering library ("CommandType" 8). This is the part the job loop relies on: made per copy, initialised with the job's
// managers, driven through COutputDev. Drawing, band output and the page messages come with the
// output devices.
#pragma once

#include "COutputDev.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>

class CPTKPDataManager;
class CPTKPProxyManager;
class CPTKPKQPPLibManager;
class CPTKPIMMDManager;
class PDFReference;
class TwoPass;

class CKQPPageS04OutputDev : public COutputDev {
public:
    CKQPPageS04OutputDev() = default;
    ~CKQPPageS04OutputDev() override = default;

    [[nodiscard]] OSStatus OnInitialize(CPTKPDataManager* dataManager, CPTKPProxyManager* proxy,
                                        CPTKPKQPPLibManager* library, CPTKPIMMDManager* immd,
                                        PDFReference* document, TwoPass* record)
    {
        mDataManager = dataManager;
        mProxy = proxy;
        mLibrary = library;
        mIMMD = immd;
        mDocument = document;
        mRecord = record;
        return 0;
    }

    bool upsideDown() override { return false; }
    bool useDrawChar() override { return false; }
    bool interpretType3Chars() override { return true; }
    void endPage() override { mNewSheet = 0; }

    // 1 = open a new physical page at the next startPage even when the slot is not the first
    // cell of a side; set by the job loop for a dummy slot that starts a booklet side.
    uint8_t mNewSheet = 0;

protected:
    CPTKPDataManager* mDataManager = nullptr;
    CPTKPProxyManager* mProxy = nullptr;
    CPTKPKQPPLibManager* mLibrary = nullptr;
    CPTKPIMMDManager* mIMMD = nullptr;
    PDFReference* mDocument = nullptr;
    TwoPass* mRecord = nullptr;
};
