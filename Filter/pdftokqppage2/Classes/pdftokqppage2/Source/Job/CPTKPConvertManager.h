// The settings framework for the time the print setting is assembled: binds it, converts the
// job and hands back the print setting and the CUPS option parameters. Destroying it closes the
// framework's context.
#pragma once

#include "CPTKPConvertManagerFramework.h"

#include <memory>

class CPTKPDataManager;

class CPTKPConvertManager {
public:
    CPTKPConvertManager() = default;
    virtual ~CPTKPConvertManager();

    [[nodiscard]] OSStatus OnInitialize(CPTKPDataManager* dataManager);
    [[nodiscard]] OSStatus OnConvertData();
    // Both out values receive a count of their own.
    [[nodiscard]] OSStatus GetConvertData(CFDictionaryRef* printSetting,
                                          CFDictionaryRef* cupsOptions);

private:
    CPTKPDataManager* mDataManager = nullptr;
    std::unique_ptr<CPTKPConvertManagerFramework> mFramework;
};
