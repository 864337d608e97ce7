// Copy counting.
#include "CPTKPCopyInfoManager.h"

#include "JobCFSupport.h"

// Takes the copy total from the print setting, and changes mTotal only once the read has
// succeeded.
OSStatus CPTKPCopyInfoManager::OnInitialize(CFDictionaryRef printSetting)
{
    int32_t total = 0;
    const OSStatus status = job_cf::get_int(printSetting, "CopyNumber", &total);
    if (status != 0) {
        return status;
    }
    mTotal = total;
    return 0;
}
