// Binding of the colour-manager library: finds its bundle (by identifier, else in the driver's
// library folder), loads it and fetches 25 CM entry points by name. Every forwarder passes its
// arguments unchanged and answers the library's result (0 to 3), or -50 before binding.
//
// The library's code stays loaded for the life of the process (the bundle is never unloaded),
// so the entry points stay valid after this object is gone. The library owns the controls it
// makes; the decision table and all band memory belong to the caller.
#pragma once

#include "CCFBundle.h"

#include <cstdint>

class CSettingManager;

// Opaque to the filter: made and read by the library only (one byte of a control excepted).
struct CMControl;
struct CMDecisionTable;

// Where the filter reads a control's attribute byte in place (the current LUT block's tag).
inline constexpr uint32_t kCMControlAttributeByteOffset = 32806;

class CKVLPColorManagerFramework : public CCFBundle {
public:
    CKVLPColorManagerFramework() = default;
    ~CKVLPColorManagerFramework() override = default;

    // Binds the library; -50 when no bundle is found or an entry point is missing.
    [[nodiscard]] virtual OSStatus OnInitialize(CSettingManager* settings);

    virtual OSStatus Open(CMDecisionTable** table, unsigned int* tableBytes,
                          unsigned int* reserved, unsigned int* offset);
    virtual OSStatus Close(CMDecisionTable** table);
    virtual OSStatus Initialize(CMControl** control, CMDecisionTable* lutSection,
                                unsigned int offset);
    virtual OSStatus End(CMControl** control);
    virtual OSStatus SetInputGamma(CMControl* control, unsigned int gamma);
    virtual OSStatus SetBrightness(CMControl* control, int value);
    virtual OSStatus SetContrast(CMControl* control, int value);
    virtual OSStatus SetSaturation(CMControl* control, int value);
    virtual OSStatus SetRedStrength(CMControl* control, int value);
    virtual OSStatus SetGreenStrength(CMControl* control, int value);
    virtual OSStatus SetBlueStrength(CMControl* control, int value);
    virtual OSStatus SetMediaType(CMControl* control, int media);
    virtual OSStatus SetHalftoneType(CMControl* control, int halftone);
    virtual OSStatus SetColorMatchIntent(CMControl* control, int intent);
    virtual OSStatus SetTransformMethod(CMControl* control, int method);
    virtual OSStatus SettingEnable(CMControl* control);
    virtual OSStatus GetDataVersion(unsigned int* version, CMDecisionTable* lutSection,
                                    unsigned int offset);
    virtual OSStatus GetAttributeX(CMControl* control, unsigned char* attribute);
    virtual OSStatus GetGrayTable(CMControl* control, unsigned char* grayTable);
    virtual OSStatus BlockTransformRGBXtoCMYKX64(CMControl* c0, CMControl* c1, CMControl* c2,
                                                 CMControl* c3, int rows, int width,
                                                 unsigned int* pixels, unsigned char** planes,
                                                 int* flags);
    virtual OSStatus InterpolateRGBXtoCMYKX(CMControl* control, int rows, int width,
                                            unsigned int* pixels, unsigned char** planes,
                                            int* flags);
    virtual OSStatus InterpolateRGBXtoCMYKX_C(CMControl* control, int rows, int width,
                                              unsigned int* pixels, unsigned char** planes,
                                              int* flags);
    virtual OSStatus InterpolateRGBXtoCMYKX_PSEUDO(int rows, int width, unsigned char* grey,
                                                   unsigned char** planes, unsigned char fill,
                                                   int* flags);
    virtual OSStatus SetLutOutRate(CMControl* control, unsigned char rate);
    virtual OSStatus SettingEnableForXNbit(CMControl* a, CMControl* b, CMControl* c,
                                           CMControl* d);

    // The bundle identifier the library is registered under.
    static constexpr const char* kIdentifier = "com.kolva.print.KVLPColorManager";

private:
    using OpenProc = unsigned int (*)(CMDecisionTable**, unsigned int*, unsigned int*,
                                      unsigned int*);
    using CloseProc = unsigned int (*)(CMDecisionTable**);
    using InitializeProc = unsigned int (*)(CMControl**, CMDecisionTable*, unsigned int);
    using EndProc = unsigned int (*)(CMControl**);
    using SetUnsignedProc = unsigned int (*)(CMControl*, unsigned int);
    using SetIntProc = unsigned int (*)(CMControl*, int);
    using SetByteProc = unsigned int (*)(CMControl*, unsigned char);
    using EnableProc = unsigned int (*)(CMControl*);
    using VersionProc = unsigned int (*)(unsigned int*, CMDecisionTable*, unsigned int);
    using ByteOutProc = unsigned int (*)(CMControl*, unsigned char*);
    using BlockProc = unsigned int (*)(CMControl*, CMControl*, CMControl*, CMControl*, int, int,
                                       unsigned int*, unsigned char**, int*);
    using ConvertProc = unsigned int (*)(CMControl*, int, int, unsigned int*, unsigned char**,
                                         int*);
    using PseudoProc = unsigned int (*)(int, int, unsigned char*, unsigned char**, unsigned char,
                                        int*);
    using EnableFourProc = unsigned int (*)(CMControl*, CMControl*, CMControl*, CMControl*);

    OpenProc mOpen = nullptr;
    InitializeProc mInitialize = nullptr;
    EndProc mEnd = nullptr;
    CloseProc mClose = nullptr;
    SetUnsignedProc mSetInputGamma = nullptr;
    SetIntProc mSetBrightness = nullptr;
    SetIntProc mSetContrast = nullptr;
    SetIntProc mSetSaturation = nullptr;
    SetIntProc mSetRedStrength = nullptr;
    SetIntProc mSetGreenStrength = nullptr;
    SetIntProc mSetBlueStrength = nullptr;
    SetIntProc mSetMediaType = nullptr;
    SetIntProc mSetHalftoneType = nullptr;
    SetIntProc mSetColorMatchIntent = nullptr;
    SetIntProc mSetTransformMethod = nullptr;
    EnableProc mSettingEnable = nullptr;
    VersionProc mGetDataVersion = nullptr;
    ByteOutProc mGetAttributeX = nullptr;
    ByteOutProc mGetGrayTable = nullptr;
    BlockProc mBlockTransformRGBXtoCMYKX64 = nullptr;
    ConvertProc mInterpolateRGBXtoCMYKX = nullptr;
    ConvertProc mInterpolateRGBXtoCMYKX_C = nullptr;
    PseudoProc mInterpolateRGBXtoCMYKX_PSEUDO = nullptr;
    SetByteProc mSetLutOutRate = nullptr;
    EnableFourProc mSettingEnableForXNbit = nullptr;

    CSettingManager* mSettingManager = nullptr;   // not owned
};
