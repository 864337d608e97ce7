// Job-wide layout facts for the output devices: whether the N-up cells are laid out rotated,
// whether the paper feeds long edge first (switchable between copies) and the page rotation.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>

class CPTKPDataManager;

class CPTKPPageLayoutManager {
public:
    CPTKPPageLayoutManager() = default;
    virtual ~CPTKPPageLayoutManager() = default;

    [[nodiscard]] OSStatus OnInitialize(CPTKPDataManager* dataManager);
    bool IsNupedLandscapeLayout() const { return mRows != mColumns; }
    bool IsLongEdgeFeed() const { return mLongEdgeFeed; }
    // Inverts the feed edge when the paper-output method asks for it; called after every copy.
    OSStatus SwitchFeedEdge();
    // 0, 90, 180 or 270; 0 when a key cannot be read.
    int32_t GetRotationAngle() const;

private:
    CPTKPDataManager* mDataManager = nullptr;
    int32_t mRows = 1;
    int32_t mColumns = 1;
    bool mLongEdgeFeed = false;
    bool mSwitchFeedEdge = false;
};
