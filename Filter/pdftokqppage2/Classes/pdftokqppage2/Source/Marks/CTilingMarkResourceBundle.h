// The tint-block ticket's resource bundle: <"KVIJDriverBasePath">/TMRes/<"TMResBundleName">.
// Opened for one lookup of "Ticket.plist" at the start of a copy and dropped afterwards.
#pragma once

#include "CCFBundle.h"

class CCFURL;
class CSettingManager;

class CTilingMarkResourceBundle : public CCFBundle {
public:
    CTilingMarkResourceBundle() = default;
    ~CTilingMarkResourceBundle() override = default;

    // A missing setting answers its status; a bundle name that is not one folder name inside
    // TMRes, or a folder that is no bundle, -50. -108 without settings.
    [[nodiscard]] OSStatus OnInitialize(const CSettingManager* settings);
    // "Ticket.plist" in the bundle's Resources folder (-50 when either is missing); a bundle
    // that was never made answers 0 and leaves the URL empty. -108 for a null URL.
    [[nodiscard]] OSStatus GetTMResourceURL(CCFURL* url) const;
};
