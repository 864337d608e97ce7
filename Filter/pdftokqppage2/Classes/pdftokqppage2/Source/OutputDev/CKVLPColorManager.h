// The job's colour manager: reads the decision table "LUT.data" from the LUT bundle the print
// settings name, binds the colour-manager library, opens the table, makes one control per object
// kind (0 image, 1 graphics, 2 text, 3 line art), configures them from the print settings and
// converts bands for the page device.
//
// Calls, in order: OnInitialize, Open, Initialize, GetDataVersion (the data manager at start-up);
// SetParameter once per copy (the page device); GetAttributeX and the converters per band;
// Terminate, then Close (the data manager at the end of the job). The manager owns the table
// block; the library owns the controls. The destructor frees whatever the calls left behind.
//
// The converters refuse to run (with the failing code, -50 before any set-up) unless the last
// SetParameter succeeded: a control that was never enabled, or was left half configured, must
// not turn a band into ink.
#pragma once

#include "CBuffer.h"
#include "CKVLPColorManagerFramework.h"

#include <cstdint>
#include <memory>

class CPTKPDataManager;

class CKVLPColorManager {
public:
    static constexpr unsigned int kControlCount = 4;

    CKVLPColorManager();
    virtual ~CKVLPColorManager();

    CKVLPColorManager(const CKVLPColorManager&) = delete;
    CKVLPColorManager& operator=(const CKVLPColorManager&) = delete;

    // Keeps the data manager, reads the decision table and binds the library.
    [[nodiscard]] virtual OSStatus OnInitialize(CPTKPDataManager* dataManager);
    [[nodiscard]] virtual OSStatus Open();
    [[nodiscard]] virtual OSStatus Close();
    [[nodiscard]] virtual OSStatus Initialize();
    [[nodiscard]] virtual OSStatus Terminate();
    // Configures the four controls from the print settings; the first failure is returned.
    [[nodiscard]] virtual OSStatus SetParameter();
    [[nodiscard]] virtual OSStatus GetDataVersion(unsigned int* version);
    [[nodiscard]] virtual OSStatus GetAttributeX(unsigned int index, unsigned char* attribute);
    // planes: C, M, Y, K, X; flags: Y, M, C, K (-1 while a plane holds only zeros).
    [[nodiscard]] virtual OSStatus InterpolateRGBXtoCMYKX(unsigned int index, unsigned int rows,
                                                          unsigned int width, unsigned char* data,
                                                          unsigned char** planes, int* flags);
    // Run-marked RGBX through one control.
    [[nodiscard]] virtual OSStatus InterpolateRGBXtoCMYKX_C(unsigned int index, unsigned int rows,
                                                            unsigned int width,
                                                            unsigned char* data,
                                                            unsigned char** planes, int* flags);
    // A grey band to K; bit 0 of the control's attribute byte fills the X plane.
    [[nodiscard]] virtual OSStatus InterpolateCMYKX_PSEUDO(unsigned int index, unsigned int rows,
                                                           unsigned int width,
                                                           unsigned char* data,
                                                           unsigned char** planes, int* flags);
    // Run-marked RGBX, the control chosen per run by the tag.
    [[nodiscard]] virtual OSStatus BlockTransformRGBXtoCMYKX64(unsigned int rows,
                                                               unsigned int width,
                                                               unsigned char* data,
                                                               unsigned char** planes,
                                                               int* flags);

protected:
    OSStatus ReadDecisionTable();
    OSStatus ConfigureControls();
    // -50 for an index past the controls or a block too large for the library, the set-up's
    // failure while the controls are not ready.
    OSStatus CheckConverter(unsigned int index, const unsigned char* data, unsigned int rows,
                            unsigned int width) const;

    std::unique_ptr<CKVLPColorManagerFramework> mFramework;
    CPTKPDataManager* mDataManager = nullptr;          // not owned
    CMControl* mControl[kControlCount] = {};           // owned by the library
    // The block start until Open, then the LUT section inside the block (mTableBlock owns it).
    CMDecisionTable* mTable = nullptr;
    uint32_t mOffset = 0;                              // bytes from the block start to mTable
    CBuffer mTableBlock;                               // the whole "LUT.data", zero-filled first
    bool mOpened = false;
    OSStatus mParameterStatus = -50;                   // result of the last SetParameter
};
