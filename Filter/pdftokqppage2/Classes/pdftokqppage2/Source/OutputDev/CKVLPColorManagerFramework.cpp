/*
 * Reaches the colour-manager library through function pointers that OnInitialize fills by symbol
 * name. OnInitialize works out a fallback path, has the bundle created in this object and then
 * looks the names up in that bundle, so it has to succeed before the other methods can do
 * anything. After that each method is a thin pass through forward, which tests its pointer and
 * calls it. Nothing about a control or table is remembered here, so the order of the calls and the
 * lifetime of the arguments are the caller's to keep.
 */
#include "CKVLPColorManagerFramework.h"

#include "CCFString.h"
#include "CException.h"
#include "UFrameworkBinding.h"
#include "UPath.h"

#include <string>

namespace {

// Unbound forwarders answer this; the library's own codes are 0 to 3.
constexpr OSStatus kNotBound = -50;

// Each pointer is tested on its own, so a method needs no flag saying whether the binding ran.
// Arguments travel by value, which suits the pointers and small integers used here; a result can
// come back only through a pointer argument.
template <class Proc, class... Args>
OSStatus forward(Proc proc, Args... args)
{
    // The library answers unsigned int and OSStatus is signed; its codes 0 to 3 keep their value
    // in the cast, and the negative -50 cannot be mistaken for one of them.
    return proc != nullptr ? static_cast<OSStatus>(proc(args...)) : kNotBound;
}

}  // namespace

// Failures are thrown as CException inside the try block and leave as a plain code, so the caller
// tests one return value for both the bundle and the entry points.
OSStatus CKVLPColorManagerFramework::OnInitialize(CSettingManager* settings)
{
    try {
        // Stored before any step that can fail, so it is set even when the binding is not. Nothing
        // in this method reads it.
        mSettingManager = settings;
        // The library folder is only the fallback: when it is missing the identifier must do.
        std::string location;
        CCFString folder;
        char text[1024];
        // The conversion is tried only on a folder that was found, and text is read only after
        // both steps answered 0, so the uninitialised buffer is never used. Any failure here just
        // leaves location without a path.
        if (UPath::GetPath(UPath::kDriverLibrariesFolder, nullptr, &folder) == 0 &&
            folder.GetCString(text, kCFStringEncodingUTF8, sizeof(text)) == 0) {
            // Wrapping text in std::string makes each + a string join. A folder of "/Library/Demo"
            // gives "/Library/Demo/KVLPColorManager.framework".
            location = std::string(text) + "/" + "KVLPColorManager" + ".framework";
        }
        // The bundle is created in this object, which is what BindEntries searches below, so this
        // step has to come first.
        OSStatus status = UFrameworkBinding::CreateBundle(this, kIdentifier, location);
        if (status != 0) {
            CException::Throw(status);
        }
        // The table order is the lookup order: the first missing name ends the binding.
        const UFrameworkBinding::SEntry entries[] = {
            {"CMOpen___", reinterpret_cast<void**>(&mOpen)},
            {"CMInitialize___", reinterpret_cast<void**>(&mInitialize)},
            {"CMEnd___", reinterpret_cast<void**>(&mEnd)},
            {"CMClose___", reinterpret_cast<void**>(&mClose)},
            {"CMSetInputGamma___", reinterpret_cast<void**>(&mSetInputGamma)},
            {"CMSetBrightness___", reinterpret_cast<void**>(&mSetBrightness)},
            {"CMSetContrast___", reinterpret_cast<void**>(&mSetContrast)},
            {"CMSetSaturation___", reinterpret_cast<void**>(&mSetSaturation)},
            {"CMSetRedStrength___", reinterpret_cast<void**>(&mSetRedStrength)},
            {"CMSetGreenStrength___", reinterpret_cast<void**>(&mSetGreenStrength)},
            {"CMSetBlueStrength___", reinterpret_cast<void**>(&mSetBlueStrength)},
            {"CMSetMediaType___", reinterpret_cast<void**>(&mSetMediaType)},
            {"CMSetHalftoneType___", reinterpret_cast<void**>(&mSetHalftoneType)},
            {"CMSetColorMatchIntent___", reinterpret_cast<void**>(&mSetColorMatchIntent)},
            {"CMSetTransformMethod___", reinterpret_cast<void**>(&mSetTransformMethod)},
            {"CMSettingEnable___", reinterpret_cast<void**>(&mSettingEnable)},
            {"CMGetDataVersion___", reinterpret_cast<void**>(&mGetDataVersion)},
            {"CMGetAttributeX___", reinterpret_cast<void**>(&mGetAttributeX)},
            {"CMGetGrayTable___", reinterpret_cast<void**>(&mGetGrayTable)},
            {"CMBlockTransformRGBXtoCMYKX64___",
             reinterpret_cast<void**>(&mBlockTransformRGBXtoCMYKX64)},
            {"CMinteporatRGBXtoCMYKX___", reinterpret_cast<void**>(&mInterpolateRGBXtoCMYKX)},
            {"CMinteporatRGBXtoCMYKX_C___", reinterpret_cast<void**>(&mInterpolateRGBXtoCMYKX_C)},
            {"CMinteporatRGBXtoCMYKX_PSEUDO___",
             reinterpret_cast<void**>(&mInterpolateRGBXtoCMYKX_PSEUDO)},
            {"CMSetLutOutRate___", reinterpret_cast<void**>(&mSetLutOutRate)},
            {"CMSettingEnableForXNbit___", reinterpret_cast<void**>(&mSettingEnableForXNbit)},
        };
        // The entries hold the addresses of the members, so the binding writes straight into this
        // object. The casts to void** hide the function types: a name paired with the wrong member
        // still compiles and shows up only when it is called. A new entry point needs a member, a
        // line in the table and a forwarder.
        if ((status = UFrameworkBinding::BindEntries(*this, entries)) != 0) {
            CException::Throw(status);
        }
        return 0;
    } catch (const CException& e) {
        return e.GetErrorCode();
    }
}

// The table pointer goes in by address so that the call can change it: the manager holds the block
// start there before opening and the LUT section afterwards.
OSStatus CKVLPColorManagerFramework::Open(CMDecisionTable** table, unsigned int* tableBytes,
                                          unsigned int* reserved, unsigned int* offset)
{
    return forward(mOpen, table, tableBytes, reserved, offset);
}

OSStatus CKVLPColorManagerFramework::Close(CMDecisionTable** table)
{
    return forward(mClose, table);
}

// Takes the section and offset that opening produced, so it cannot come before Open. The new
// control comes back through the first argument.
OSStatus CKVLPColorManagerFramework::Initialize(CMControl** control, CMDecisionTable* lutSection,
                                                unsigned int offset)
{
    return forward(mInitialize, control, lutSection, offset);
}

// A control is given back here and not with delete, since the library made it and CMControl is an
// incomplete type on this side.
OSStatus CKVLPColorManagerFramework::End(CMControl** control)
{
    return forward(mEnd, control);
}

OSStatus CKVLPColorManagerFramework::SetInputGamma(CMControl* control, unsigned int gamma)
{
    return forward(mSetInputGamma, control, gamma);
}

// This and the nine other setters that take an int share one pointer type, so the compiler cannot
// notice if two of them are swapped. No range is checked here; the value reaches the library as
// given.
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

// Enabling is not recorded here. The manager tracks it through the result of its SetParameter and
// refuses to convert a band until that succeeded.
OSStatus CKVLPColorManagerFramework::SettingEnable(CMControl* control)
{
    return forward(mSettingEnable, control);
}

// Asks the table and not a control, with the same section and offset that Initialize takes.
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

// No size is passed, so the caller's buffer must already be large enough for all that the library
// writes.
OSStatus CKVLPColorManagerFramework::GetGrayTable(CMControl* control, unsigned char* grayTable)
{
    return forward(mGetGrayTable, control, grayTable);
}

// All four controls go in together because the runs of one band can belong to different object
// kinds.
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

// Pixels are 32-bit words here, while the manager's converters receive the band as bytes.
OSStatus CKVLPColorManagerFramework::InterpolateRGBXtoCMYKX(CMControl* control, int rows,
                                                            int width, unsigned int* pixels,
                                                            unsigned char** planes, int* flags)
{
    return forward(mInterpolateRGBXtoCMYKX, control, rows, width, pixels, planes, flags);
}

// Has the same signature as the converter above, so only the name tells them apart; this one is
// for run-marked pixels.
OSStatus CKVLPColorManagerFramework::InterpolateRGBXtoCMYKX_C(CMControl* control, int rows,
                                                              int width, unsigned int* pixels,
                                                              unsigned char** planes, int* flags)
{
    return forward(mInterpolateRGBXtoCMYKX_C, control, rows, width, pixels, planes, flags);
}

// The only converter without a control: the caller has to work out the fill byte beforehand and
// pass it in. The input is bytes of grey, not 32-bit pixels.
OSStatus CKVLPColorManagerFramework::InterpolateRGBXtoCMYKX_PSEUDO(int rows, int width,
                                                                   unsigned char* grey,
                                                                   unsigned char** planes,
                                                                   unsigned char fill, int* flags)
{
    return forward(mInterpolateRGBXtoCMYKX_PSEUDO, rows, width, grey, planes, fill, flags);
}

// The rate is a single byte, so a wider value is cut before it gets here: 256 would arrive as 0.
OSStatus CKVLPColorManagerFramework::SetLutOutRate(CMControl* control, unsigned char rate)
{
    return forward(mSetLutOutRate, control, rate);
}

// Takes four controls in one call, where SettingEnable takes one.
OSStatus CKVLPColorManagerFramework::SettingEnableForXNbit(CMControl* a, CMControl* b,
                                                           CMControl* c, CMControl* d)
{
    return forward(mSettingEnableForXNbit, a, b, c, d);
}
