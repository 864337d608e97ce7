// The colour-table bundle named by the print settings:
// "KVIJDriverBasePath" + "/ColorTable/" + "LUTBundleName"; its resources hold "LUT.data".
#pragma once

#include "CCFBundle.h"

class CCFData;
class CSettingManager;

class CKVLPLUTBundle : public CCFBundle {
public:
    CKVLPLUTBundle() = default;
    ~CKVLPLUTBundle() override = default;

    // Opens the bundle; a missing setting fails with its code, a name that is not a single
    // folder name or a missing bundle with -50.
    [[nodiscard]] OSStatus OnInitialize(CSettingManager* settings);
    // Reads "LUT.data" whole into the data object; -108 for none, -50 when the file is missing.
    [[nodiscard]] OSStatus GetLUT(CCFData* data) const;

private:
    CSettingManager* mSettingManager = nullptr;   // not owned
};
