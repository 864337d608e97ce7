// The CM interface of the colour-manager library: RGBX bands to C, M, Y, K and X planes by
// tetrahedral interpolation in the colour table, after tone adjustments. The caller loads the
// library by name and fetches these functions; every one returns 0 on success, 1 out of memory,
// 2 a failure while enabling or converting, 3 a bad argument or a value out of range.
//
// The decision table (the whole "LUT.data" file) belongs to the caller and must stay in memory,
// unchanged, from CMOpen___ until the last control is freed. Controls are made by
// CMInitialize___ and freed by CMEnd___; band data and planes belong to the caller.
#ifndef KVLP_COLOR_MANAGER_H
#define KVLP_COLOR_MANAGER_H

#ifdef __cplusplus
extern "C" {
#endif

#define KVLP_CM_EXPORT __attribute__((visibility("default")))

typedef struct CMControl CMControl;
typedef struct CMDecisionTable CMDecisionTable;

// The attribute byte of a control's current LUT block, readable in place.
enum { kCMControlAttributeOffset = 32806 };

// When sizeOfTable is non-null and *sizeOfTable is non-zero, it is the byte count of the block
// that holds the table: every offset and block is then checked against it and a table that does
// not fit is refused with 3. The second reserved pointer is not used.
KVLP_CM_EXPORT unsigned int CMOpen___(CMDecisionTable** table, unsigned int* sizeOfTable,
                                      unsigned int* reserved, unsigned int* offset);
KVLP_CM_EXPORT unsigned int CMClose___(CMDecisionTable** table);
KVLP_CM_EXPORT unsigned int CMInitialize___(CMControl** control, CMDecisionTable* lutSection,
                                            unsigned int offset);
KVLP_CM_EXPORT unsigned int CMEnd___(CMControl** control);
KVLP_CM_EXPORT unsigned int CMGetDataVersion___(unsigned int* version,
                                                CMDecisionTable* lutSection,
                                                unsigned int offset);

KVLP_CM_EXPORT unsigned int CMSetColorMatchIntent___(CMControl* control, int intent);
KVLP_CM_EXPORT unsigned int CMSetHalftoneType___(CMControl* control, int halftone);
KVLP_CM_EXPORT unsigned int CMSetMediaType___(CMControl* control, int media);
KVLP_CM_EXPORT unsigned int CMSetBrightness___(CMControl* control, int value);
KVLP_CM_EXPORT unsigned int CMSetContrast___(CMControl* control, int value);
KVLP_CM_EXPORT unsigned int CMSetSaturation___(CMControl* control, int value);
KVLP_CM_EXPORT unsigned int CMSetRedStrength___(CMControl* control, int value);
KVLP_CM_EXPORT unsigned int CMSetGreenStrength___(CMControl* control, int value);
KVLP_CM_EXPORT unsigned int CMSetBlueStrength___(CMControl* control, int value);
KVLP_CM_EXPORT unsigned int CMSetInputGamma___(CMControl* control, unsigned int gamma);
KVLP_CM_EXPORT unsigned int CMSetTransformMethod___(CMControl* control, int method);
KVLP_CM_EXPORT unsigned int CMSetLutOutRate___(CMControl* control, unsigned char rate);

KVLP_CM_EXPORT unsigned int CMSettingEnable___(CMControl* control);
KVLP_CM_EXPORT unsigned int CMSettingEnableForXNbit___(CMControl* a, CMControl* b, CMControl* c,
                                                       CMControl* d);
KVLP_CM_EXPORT unsigned int CMGetAttributeX___(CMControl* control, unsigned char* attribute);
KVLP_CM_EXPORT unsigned int CMGetGrayTable___(CMControl* control, unsigned char* grayTable);

// planes: C, M, Y, K, X. flags: Y, M, C, K; -1 while the plane holds only zeros.
KVLP_CM_EXPORT unsigned int CMinteporatRGBXtoCMYKX_C___(CMControl* control, int rows, int width,
                                                        unsigned int* pixels,
                                                        unsigned char** planes, int* flags);
KVLP_CM_EXPORT unsigned int CMBlockTransformRGBXtoCMYKX64___(CMControl* c0, CMControl* c1,
                                                             CMControl* c2, CMControl* c3,
                                                             int rows, int width,
                                                             unsigned int* pixels,
                                                             unsigned char** planes, int* flags);
KVLP_CM_EXPORT unsigned int CMinteporatRGBXtoCMYKX___(CMControl* control, int rows, int width,
                                                      unsigned int* pixels,
                                                      unsigned char** planes, int* flags);
KVLP_CM_EXPORT unsigned int CMinteporatXRGBtoCMYKX___(CMControl* control, int rows, int width,
                                                      unsigned int* pixels,
                                                      unsigned char** planes, int* flags);
KVLP_CM_EXPORT unsigned int CMinteporatRGBXtoCMYKX_PSEUDO___(int rows, int width,
                                                             unsigned char* grey,
                                                             unsigned char** planes,
                                                             unsigned char fill, int* flags);

#ifdef __cplusplus
}
#endif

#endif
