// Layout facts and the feed-edge switch.
#include "CPTKPPageLayoutManager.h"

#include "CPTKPDataManager.h"
#include "CSettingManager.h"

// Reads the N-up grid and feed direction from the settings and derives the page rotation from
// them. The feed edge is held both here and in the page-size object, so OnInitialize and
// SwitchFeedEdge push each change there as well. Because GetRotationAngle uses the current feed
// edge, its result can differ from one copy to the next.
OSStatus CPTKPPageLayoutManager::OnInitialize(CPTKPDataManager* dataManager)
{
    if (dataManager == nullptr || dataManager->GetSettingManager() == nullptr) {
        return -108;
    }
    mDataManager = dataManager;
    CSettingManager* settings = dataManager->GetSettingManager();
    OSStatus status = dataManager->GetResolution()->GetInputResolution(nullptr, nullptr);
    int32_t value = 0;
    // These values are not kept; the reads only make initialisation fail when a key cannot be
    // read.
    for (const char* key : {"PageBorder", "Landscape", "NupDirection"}) {
        if (status == 0) {
            status = settings->GetData(key, &value);
        }
    }
    int32_t nup = 0;
    if (status == 0) {
        status = settings->GetData("Nup", &nup);
    }
    if (status == 0 && nup == 1) {
        status = settings->GetData("LayoutColumns", &mColumns);
        if (status == 0) {
            status = settings->GetData("LayoutRows", &mRows);
        }
    } else if (status == 0) {
        mColumns = 1;
        mRows = 1;
    }
    int32_t direction = 0;
    if (status == 0) {
        status = settings->GetData("ImageDirection", &direction);
    }
    if (status != 0) {
        return status;
    }
    mLongEdgeFeed = direction == 1;
    dataManager->GetPageSize()->SetFeedEdge(mLongEdgeFeed);
    int32_t outputMethod = 0;
    if ((status = settings->GetData("PaperOutputMethod", &outputMethod)) != 0) {
        return status;
    }
    mSwitchFeedEdge = outputMethod == 1;
    return 0;
}

OSStatus CPTKPPageLayoutManager::SwitchFeedEdge()
{
    // Without the switching output method the edge stays as initialised and the call has no
    // effect.
    if (mSwitchFeedEdge) {
        mLongEdgeFeed = !mLongEdgeFeed;
        if (mDataManager != nullptr) {
            mDataManager->GetPageSize()->SetFeedEdge(mLongEdgeFeed);
        }
    }
    return 0;
}

int32_t CPTKPPageLayoutManager::GetRotationAngle() const
{
    if (mDataManager == nullptr || mDataManager->GetSettingManager() == nullptr) {
        return 0;
    }
    CSettingManager* settings = mDataManager->GetSettingManager();
    int32_t rotate = 0;
    int32_t kvRotate = 0;
    int32_t landscape = 0;
    if (settings->GetData("Rotate180", &rotate) != 0 ||
        settings->GetData("KVRotate180", &kvRotate) != 0 ||
        settings->GetData("Landscape", &landscape) != 0) {
        return 0;
    }
    // The two half turns cancel each other, so only one of them set turns the page.
    const bool flip = (rotate == 1) != (kvRotate == 1);
    // Landscape and an unequal grid also cancel. A portrait 1 by 1 page is upright with short edge
    // feed and gets 0 or 180; with long edge feed, or with a 2 by 1 grid on short edge feed, it
    // gets 270 or 90.
    const bool upright = ((landscape == 1) != (mRows != mColumns)) == mLongEdgeFeed;
    if (upright) {
        return flip ? 180 : 0;
    }
    return flip ? 90 : 270;
}
