// The pre-scan device: run once over a page before it is drawn, so that the pre-scan record
// learns whether the page draws anything. Its image regrouping, red-eye and photo passes belong
// to the output devices and are added with them.
#pragma once

#include "COutputDev.h"

class CPTKPDataManager;
class TwoPass;

class PDFOutPassOne : public COutputDev {
public:
    PDFOutPassOne(CPTKPDataManager* dataManager, TwoPass* record)
        : mDataManager(dataManager), mRecord(record)
    {
    }
    ~PDFOutPassOne() override = default;

    bool upsideDown() override { return false; }
    bool useDrawChar() override { return false; }
    bool interpretType3Chars() override { return false; }

protected:
    CPTKPDataManager* mDataManager;
    TwoPass* mRecord;
};
