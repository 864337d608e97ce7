// The printer's machine data: a bundle in the driver's "Machine" folder whose resources hold the
// paper table "PaperData.xml" (paper-size identifier as decimal text -> entry with
// "PhysicalPaperSize" [width, height] in base-resolution units).
#pragma once

#include "CCFBundle.h"
#include "CSettingDictionary.h"
#include "SJobRect.h"

#include <string>

class CPaperDataDictionary : public CSettingDictionary {
public:
    // left 0, top 0, right = width, bottom = height, times the scale factor; -50 unless the
    // entry holds exactly two numbers.
    [[nodiscard]] OSStatus GetPhysicalPaperSize(SJobRect* out) const;

private:
    double mScale = 1.0;
};

class CMachineDataBundle : public CCFBundle {
public:
    CMachineDataBundle() = default;
    ~CMachineDataBundle() override = default;

    // The bundle "<base>/Machine/<name>"; -50 when that is no bundle.
    [[nodiscard]] OSStatus OnInitialize(const std::string& basePath, const std::string& bundleName);
    // A file of the bundle's resources as an immutable property-list dictionary.
    [[nodiscard]] OSStatus GetDictionary(const char* fileName, CSettingDictionary* out) const;
    // The paper entry; a missing identifier leaves *out empty and still answers 0.
    [[nodiscard]] OSStatus GetPaperDataDictionary(uint32_t paperSizeID,
                                                  CPaperDataDictionary* out) const;
};
