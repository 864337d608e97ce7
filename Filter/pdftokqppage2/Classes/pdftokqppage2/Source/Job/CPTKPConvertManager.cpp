// Print-setting conversion through the settings framework.
#include "CPTKPConvertManager.h"

#include "CCUPSPageHeader2.h"
#include "CPTKPDataManager.h"

#include <new>

// Drives the settings framework through its binding. OnInitialize must come first, OnConvertData
// then hands over the job's arguments, environment and PDF document, and GetConvertData fetches
// the two resulting dictionaries. Calls made before the binding exists give -108.
CPTKPConvertManager::~CPTKPConvertManager()
{
    if (mFramework) {
        (void)mFramework->SendTerminateMessage();
    }
}

OSStatus CPTKPConvertManager::OnInitialize(CPTKPDataManager* dataManager)
{
    mDataManager = dataManager;
    mFramework.reset(new (std::nothrow) CPTKPConvertManagerFramework());
    if (!mFramework) {
        return -108;
    }
    return mFramework->OnInitialize(dataManager != nullptr ? &dataManager->GetArgument() : nullptr);
}

OSStatus CPTKPConvertManager::OnConvertData()
{
    if (!mFramework || mDataManager == nullptr) {
        return -108;
    }
    const CCUPSFilterArgument& arguments = mDataManager->GetArgument();
    const CCUPSPageHeader2 header;   // zeroed while the job is converted
    (void)header;
    return mFramework->SendConvertDataMessage(
        arguments.GetFilterArgument(), static_cast<uint32_t>(arguments.GetCount()),
        mDataManager->GetEnv().GetFilterEnv(), mDataManager->GetPDFDocument());
}

OSStatus CPTKPConvertManager::GetConvertData(CFDictionaryRef* printSetting,
                                             CFDictionaryRef* cupsOptions)
{
    if (!mFramework) {
        return -108;
    }
    // The two reads are not undone together: if the second fails, printSetting already holds a
    // count that the caller must release.
    OSStatus status = mFramework->SendGetFilterParameterMessage(printSetting);
    if (status != 0) {
        return status;
    }
    return mFramework->SendGetCUPSOptionParameterMessage(cupsOptions);
}
