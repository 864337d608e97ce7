// Singly linked record stack.
#include "CPTKPGraphicStatusManager.h"

#include <new>

CPTKPGraphicStatusManager::~CPTKPGraphicStatusManager()
{
    FreeAll();
}

void CPTKPGraphicStatusManager::FreeAll()
{
    while (mTop != nullptr) {
        // The link is read before the delete, since it lives in the record being freed.
        SRecord* below = mTop->below;
        delete mTop;
        mTop = below;
    }
}

OSStatus CPTKPGraphicStatusManager::OnInitialize()
{
    // Emptying the stack first makes Push start from the default values, and a repeated call ends
    // at depth 1 again.
    FreeAll();
    return Push();
}

OSStatus CPTKPGraphicStatusManager::Push()
{
    SRecord* record = new (std::nothrow) SRecord();
    if (record == nullptr) {
        return -108;
    }
    if (mTop != nullptr) {
        *record = *mTop;
    }
    // Must follow the copy, which also copied the old top's own link; without this line the old
    // top would drop out of the chain and leak.
    record->below = mTop;
    mTop = record;
    return 0;
}

OSStatus CPTKPGraphicStatusManager::Pop()
{
    if (mTop == nullptr) {
        return -108;
    }
    SRecord* below = mTop->below;
    delete mTop;
    mTop = below;
    return 0;
}

// Changes the top record only, so a Pop brings back the value saved below it.
OSStatus CPTKPGraphicStatusManager::SetLineFlatnessTolerance(double flatness)
{
    if (mTop == nullptr) {
        return -108;
    }
    mTop->flatness = flatness;
    return 0;
}

OSStatus CPTKPGraphicStatusManager::SetFillingMode(uint8_t rule)
{
    if (mTop == nullptr) {
        return -108;
    }
    mTop->fillRule = rule;
    return 0;
}

int CPTKPGraphicStatusManager::Depth() const
{
    int depth = 0;
    for (const SRecord* r = mTop; r != nullptr; r = r->below) {
        ++depth;
    }
    return depth;
}
