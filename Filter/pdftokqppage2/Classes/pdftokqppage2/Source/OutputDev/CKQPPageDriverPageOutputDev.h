// The vector output device over the alternative back end ("CommandType" 5). This is the part the job loop relies on: made per copy, initialised with the job's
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

class CKQPPageDriverPageOutputDev : public COutputDev {
public:
    CKQPPageDriverPageOutputDev() = default;
    ~CKQPPageDriverPageOutputDev() override = default;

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

protected:
    CPTKPDataManager* mDataManager = nullptr;
    CPTKPProxyManager* mProxy = nullptr;
    CPTKPKQPPLibManager* mLibrary = nullptr;
    CPTKPIMMDManager* mIMMD = nullptr;
    PDFReference* mDocument = nullptr;
    TwoPass* mRecord = nullptr;
};
