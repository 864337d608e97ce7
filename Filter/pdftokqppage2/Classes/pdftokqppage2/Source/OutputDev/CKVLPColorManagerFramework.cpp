#include "CKVLPColorManagerFramework.h"

#include "CCFString.h"
#include "CCFURL.h"
#include "CException.h"
#include "UPath.h"

#include <string>

namespace {

// Unbound forwarders answer this; the library's own codes are 0 to 3.
constexpr OSStatus kNotBound = -50;

template <class Proc, class... Args>
OSStatus forward(Proc proc, Args... args)
{
    return proc != nullptr ? static_cast<OSStatus>(proc(args...)) : kNotBound;
}

}  // namespace

OSStatus CKVLPColorManagerFramework::OnInitialize(CSettingManager* settings)
{
    try {
        mSettingManager = settings;
        OSStatus status = FindBundle();
        if (status != 0) {
            CException::Throw(status);
        }
        if (!IsLoaded() && Load() != 0) {
            CException::Throw(-50);
        }
        if ((status = BindEntryPoints()) != 0) {
            CException::Throw(status);
        }
        return 0;
    } catch (const CException& e) {
        return e.GetErrorCode();
    }
}

OSStatus CKVLPColorManagerFramework::FindBundle()
{
    CCFString identifier;
    if (identifier.Create(kIdentifier) == 0 && CreateByID(identifier) == 0) {
        return 0;
    }
    CCFString folder;
    OSStatus status = UPath::GetPath(UPath::kDriverLibrariesFolder, nullptr, &folder);
    if (status != 0) {
        return status;
    }
    char text[1024];
    if ((status = folder.GetCString(text, kCFStringEncodingUTF8, sizeof(text))) != 0) {
        return status;
    }
    const std::string path = std::string(text) + "/" + "KVLPColorManager" + ".framework";
    CCFString bundlePath;
    CCFURL location;
    if ((status = bundlePath.Create(path.c_str())) != 0 ||
        (status = location.CreateFromFileSystem(bundlePath, nullptr, true,
                                                kCFURLPOSIXPathStyle)) != 0) {
        return status;
    }
    return Create(location);
}

OSStatus CKVLPColorManagerFramework::BindEntryPoints()
{
    struct Entry {
        CFStringRef name;
        void** slot;
    };
    // The table order is the lookup order: the first missing name ends the binding.
    const Entry entries[] = {
        {CFSTR("CMOpen___"), reinterpret_cast<void**>(&mOpen)},
        {CFSTR("CMInitialize___"), reinterpret_cast<void**>(&mInitialize)},
        {CFSTR("CMEnd___"), reinterpret_cast<void**>(&mEnd)},
        {CFSTR("CMClose___"), reinterpret_cast<void**>(&mClose)},
        {CFSTR("CMSetInputGamma___"), reinterpret_cast<void**>(&mSetInputGamma)},
        {CFSTR("CMSetBrightness___"), reinterpret_cast<void**>(&mSetBrightness)},
        {CFSTR("CMSetContrast___"), reinterpret_cast<void**>(&mSetContrast)},
        {CFSTR("CMSetSaturation___"), reinterpret_cast<void**>(&mSetSaturation)},
        {CFSTR("CMSetRedStrength___"), reinterpret_cast<void**>(&mSetRedStrength)},
        {CFSTR("CMSetGreenStrength___"), reinterpret_cast<void**>(&mSetGreenStrength)},
        {CFSTR("CMSetBlueStrength___"), reinterpret_cast<void**>(&mSetBlueStrength)},
        {CFSTR("CMSetMediaType___"), reinterpret_cast<void**>(&mSetMediaType)},
        {CFSTR("CMSetHalftoneType___"), reinterpret_cast<void**>(&mSetHalftoneType)},
        {CFSTR("CMSetColorMatchIntent___"), reinterpret_cast<void**>(&mSetColorMatchIntent)},
        {CFSTR("CMSetTransformMethod___"), reinterpret_cast<void**>(&mSetTransformMethod)},
        {CFSTR("CMSettingEnable___"), reinterpret_cast<void**>(&mSettingEnable)},
        {CFSTR("CMGetDataVersion___"), reinterpret_cast<void**>(&mGetDataVersion)},
        {CFSTR("CMGetAttributeX___"), reinterpret_cast<void**>(&mGetAttributeX)},
        {CFSTR("CMGetGrayTable___"), reinterpret_cast<void**>(&mGetGrayTable)},
        {CFSTR("CMBlockTransformRGBXtoCMYKX64___"),
         reinterpret_cast<void**>(&mBlockTransformRGBXtoCMYKX64)},
        {CFSTR("CMinteporatRGBXtoCMYKX___"), reinterpret_cast<void**>(&mInterpolateRGBXtoCMYKX)},
        {CFSTR("CMinteporatRGBXtoCMYKX_C___"),
         reinterpret_cast<void**>(&mInterpolateRGBXtoCMYKX_C)},
        {CFSTR("CMinteporatRGBXtoCMYKX_PSEUDO___"),
         reinterpret_cast<void**>(&mInterpolateRGBXtoCMYKX_PSEUDO)},
        {CFSTR("CMSetLutOutRate___"), reinterpret_cast<void**>(&mSetLutOutRate)},
        {CFSTR("CMSettingEnableForXNbit___"), reinterpret_cast<void**>(&mSettingEnableForXNbit)},
    };
    for (const Entry& entry : entries) {
        if (GetFunction(entry.name, entry.slot) != 0 || *entry.slot == nullptr) {
            return -50;
        }
    }
    return 0;
}

OSStatus CKVLPColorManagerFramework::Open(CMDecisionTable** table, unsigned int* tableBytes,
                                          unsigned int* reserved, unsigned int* offset)
{
    return forward(mOpen, table, tableBytes, reserved, offset);
}

OSStatus CKVLPColorManagerFramework::Close(CMDecisionTable** table)
{
    return forward(mClose, table);
}

OSStatus CKVLPColorManagerFramework::Initialize(CMControl** control, CMDecisionTable* lutSection,
                                                unsigned int offset)
{
    return forward(mInitialize, control, lutSection, offset);
}

OSStatus CKVLPColorManagerFramework::End(CMControl** control)
{
    return forward(mEnd, control);
}

OSStatus CKVLPColorManagerFramework::SetInputGamma(CMControl* control, unsigned int gamma)
{
    return forward(mSetInputGamma, control, gamma);
}

OSStatus CKVLPColorManagerFramework::SetBrightness(CMControl* control, int value)
{
    return forward(mSetBrightness, control, value);
}

OSStatus CKVLPColorManagerFramework::SetContrast(CMControl* control, int value)
{
    return forward(mSetContrast, control, value);
}

OSStatus CKVLPColorManagerFramework::SetSaturation(CMControl* control, int value)
{
    return forward(mSetSaturation, control, value);
}

OSStatus CKVLPColorManagerFramework::SetRedStrength(CMControl* control, int value)
{
    return forward(mSetRedStrength, control, value);
}

OSStatus CKVLPColorManagerFramework::SetGreenStrength(CMControl* control, int value)
{
    return forward(mSetGreenStrength, control, value);
}

OSStatus CKVLPColorManagerFramework::SetBlueStrength(CMControl* control, int value)
{
    return forward(mSetBlueStrength, control, value);
}

OSStatus CKVLPColorManagerFramework::SetMediaType(CMControl* control, int media)
{
    return forward(mSetMediaType, control, media);
}

OSStatus CKVLPColorManagerFramework::SetHalftoneType(CMControl* control, int halftone)
{
    return forward(mSetHalftoneType, control, halftone);
}

OSStatus CKVLPColorManagerFramework::SetColorMatchIntent(CMControl* control, int intent)
{
    return forward(mSetColorMatchIntent, control, intent);
}

OSStatus CKVLPColorManagerFramework::SetTransformMethod(CMControl* control, int method)
{
    return forward(mSetTransformMethod, control, method);
}

OSStatus CKVLPColorManagerFramework::SettingEnable(CMControl* control)
{
    return forward(mSettingEnable, control);
}

OSStatus CKVLPColorManagerFramework::GetDataVersion(unsigned int* version,
                                                    CMDecisionTable* lutSection,
                                                    unsigned int offset)
{
    return forward(mGetDataVersion, version, lutSection, offset);
}

OSStatus CKVLPColorManagerFramework::GetAttributeX(CMControl* control, unsigned char* attribute)
{
    return forward(mGetAttributeX, control, attribute);
}

OSStatus CKVLPColorManagerFramework::GetGrayTable(CMControl* control, unsigned char* grayTable)
{
    return forward(mGetGrayTable, control, grayTable);
}

OSStatus CKVLPColorManagerFramework::BlockTransformRGBXtoCMYKX64(CMControl* c0, CMControl* c1,
                                                                 CMControl* c2, CMControl* c3,
                                                                 int rows, int width,
                                                                 unsigned int* pixels,
                                                                 unsigned char** planes,
                                                                 int* flags)
{
    return forward(mBlockTransformRGBXtoCMYKX64, c0, c1, c2, c3, rows, width, pixels, planes,
                   flags);
}

OSStatus CKVLPColorManagerFramework::InterpolateRGBXtoCMYKX(CMControl* control, int rows,
                                                            int width, unsigned int* pixels,
                                                            unsigned char** planes, int* flags)
{
    return forward(mInterpolateRGBXtoCMYKX, control, rows, width, pixels, planes, flags);
}

OSStatus CKVLPColorManagerFramework::InterpolateRGBXtoCMYKX_C(CMControl* control, int rows,
                                                              int width, unsigned int* pixels,
                                                              unsigned char** planes, int* flags)
{
    return forward(mInterpolateRGBXtoCMYKX_C, control, rows, width, pixels, planes, flags);
}

OSStatus CKVLPColorManagerFramework::InterpolateRGBXtoCMYKX_PSEUDO(int rows, int width,
                                                                   unsigned char* grey,
                                                                   unsigned char** planes,
                                                                   unsigned char fill, int* flags)
{
    return forward(mInterpolateRGBXtoCMYKX_PSEUDO, rows, width, grey, planes, fill, flags);
}

OSStatus CKVLPColorManagerFramework::SetLutOutRate(CMControl* control, unsigned char rate)
{
    return forward(mSetLutOutRate, control, rate);
}

OSStatus CKVLPColorManagerFramework::SettingEnableForXNbit(CMControl* a, CMControl* b,
                                                           CMControl* c, CMControl* d)
{
    return forward(mSettingEnableForXNbit, a, b, c, d);
}
