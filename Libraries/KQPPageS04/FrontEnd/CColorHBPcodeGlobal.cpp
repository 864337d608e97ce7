// The renderer: band tables, the band raster's set-up for each page and one band's replay.
#include "FrontEnd/CColorHBPcodeGlobal.h"

#include "Raster/CBandLayer.h"
#include "Raster/CGBand.h"

// The renderer owns both the tables and the band; deleting either is harmless when set-up never
// made it.
CColorHBPcodeGlobal::~CColorHBPcodeGlobal()
{
    delete[] bandTables;
    delete band;
}

// Drops the old tables first, so after a refused count there are none and GetBandTbl returns null
// for every index. Table i starts at row i * bandHeight, so InitPcodeGlobal must have set
// bandHeight before this runs: with 128 lines to a band, table 2 starts at row 256.
uint16_t CColorHBPcodeGlobal::InitBandTbl(int count)
{
    delete[] bandTables;
    bandTables = nullptr;
    bandCount = 0;
    if (count <= 0) {
        return kIMMDBadArgument;
    }
    bandTables = new CColorBandTbl[static_cast<size_t>(count)];
    if (bandTables == nullptr) {
        return kIMMDNoMemory;
    }
    bandCount = count;
    for (int i = 0; i < count; ++i) {
        bandTables[i].InitBandTbl(i * bandHeight);
    }
    return 0;
}

CColorBandTbl* CColorHBPcodeGlobal::GetBandTbl(unsigned short index)
{
    // Valid indexes run from 0 to bandCount - 1; callers must be ready for null.
    if (bandTables == nullptr || index >= bandCount) {
        return nullptr;
    }
    return &bandTables[index];
}

uint16_t CColorHBPcodeGlobal::InitPcodeGlobal(int32_t width, int32_t height, int32_t lines,
                                              int32_t count, IMMDOutputProc proc,
                                              uint64_t outputContext, uint32_t flags,
                                              uint32_t printMode)
{
    band = new CGBand();
    if (band == nullptr) {
        return kIMMDNoMemory;
    }
    const uint16_t status = band->InitGBand(outputContext, proc, flags, printMode);
    if (status != 0) {
        return status;
    }
    rasterWidth = width;
    pageHeight = height;
    bandHeight = lines;
    // No tables are made here; bandCount stays 0 until InitBandTbl succeeds.
    bandCount = 0;
    (void)count;
    capabilityFlags = flags;
    static constexpr uint8_t kFirstSet[5] = {3, 1, 2, 1, 2};
    static constexpr uint8_t kSecondSet[5] = {0, 0x82, 0xC1, 0xC3, 0xC1};
    // In the first set the last two entries repeat the second and third, the same layout
    // IMMDPcodeColorAttribute builds from three values. Only the line-art set has a fourth entry
    // of its own.
    const uint8_t* set = (flags & kCapLineArt) != 0 ? kSecondSet : kFirstSet;
    for (int i = 0; i < 5; ++i) {
        tags[i] = set[i];
    }
    return 0;
}

uint16_t CColorHBPcodeGlobal::InitSpreadBand(int32_t widthLessOne, int32_t lines,
                                             IMMDPageSpace space, uint32_t pageMode)
{
    // Modes 2 to 7 take the given value as the width itself, and the others add one: 4799 stays
    // 4799 in mode 2 but becomes 4800 in mode 8. The check comes after this choice, so 0 is
    // refused in mode 2 and accepted as one pixel in mode 8.
    const bool fullWidth = pageMode <= 1 || pageMode >= 8;
    const int32_t width = fullWidth ? widthLessOne + 1 : widthLessOne;
    if (width <= 0) {
        return kIMMDBadArgument;
    }
    uint16_t status = 0;
    if (band->IsInitState() && pageMode >= 2) {
        status = band->AllocBuffer(width, lines, space, pageMode, tags, 5);
    } else {
        status = band->ResetBuffer(width, lines, space, pageMode, tags, 5);
    }
    // Whatever the band call reported, the caller sees kIMMDNoMemory.
    if (status != 0) {
        return kIMMDNoMemory;
    }
    rasterWidth = width;
    // IMMDPcodeSetQuantization may have run while there was no environment to receive the value,
    // so the stored one is handed over here.
    if (band->Env() != nullptr) {
        band->Env()->quantization = quantization;
    }
    return 0;
}

// Without line art, count is ignored and exactly three values are read, so given must hold at
// least three. They are spread over five: {3, 1, 2} becomes {3, 1, 2, 1, 2}. With line art up to
// five are taken, and when there are four the fifth repeats the third.
void CColorHBPcodeGlobal::IMMDPcodeColorAttribute(const uint8_t* given, int count)
{
    int n = 3;
    if ((capabilityFlags & kCapLineArt) != 0) {
        n = count < 5 ? count : 5;
    }
    uint8_t five[5] = {0, 0, 0, 0, 0};
    if (n == 3) {
        five[0] = given[0];
        five[1] = given[1];
        five[2] = given[2];
        five[3] = given[1];
        five[4] = given[2];
    } else if (n == 4) {
        for (int i = 0; i < 4; ++i) five[i] = given[i];
        five[4] = given[2];
    } else if (n == 5) {
        for (int i = 0; i < 5; ++i) five[i] = given[i];
    }
    if (band != nullptr && band->env != nullptr && !band->envIsGray) {
        band->RGBXEnv()->SetParamEx(five, n);
    }
    // Kept even when no colour environment took them, because InitSpreadBand and new layers read
    // the tags later.
    for (int i = 0; i < 5; ++i) {
        tags[i] = five[i];
    }
}

void CColorHBPcodeGlobal::IMMDPcodeSetQuantization(uint16_t resolution)
{
    // Any resolution other than 300 or 600 is stored as 0.
    quantization = resolution == 300 ? 300 : resolution == 600 ? 600 : 0;
    if (band != nullptr && band->Env() != nullptr) {
        band->Env()->quantization = quantization;
    }
}

void CColorHBPcodeGlobal::IMMDPcodeAlphaBlendGB(uint8_t mode, device*, bool clearBlackWhite)
{
    alphaMode = mode;
    // Clearing the mark in every table keeps IMMDPcodeEndBandREPLAY from choosing the pseudo-gray
    // path for those bands.
    if (clearBlackWhite) {
        for (int i = 0; i < bandCount; ++i) {
            bandTables[i].blackWhiteOnly = 0;
        }
    }
}

uint16_t CColorHBPcodeGlobal::IMMDPcodeEndBandREPLAY(unsigned short bandNumber,
                                                     CColorBandTbl* table, uint32_t pageMode,
                                                     IMMDPageSpace space, CFontCache* glyphs,
                                                     CPatternControl* patterns,
                                                     CIndexTableControl* tables)
{
    // Modes 0 and 1 leave before the display list is terminated or the raster is looked at.
    if (pageMode <= 1) {
        return 0;
    }
    // A page whose raster could not be set up has nothing to spread into.
    if (band->pixels == nullptr || band->env == nullptr) {
        return kIMMDNoMemory;
    }
    CPcodeManager* list = table->displayList;
    // The list must be closed before any of the spread calls below walks it.
    uint16_t status = list->MakePcodeTermination();
    if (status != 0) {
        return status;
    }
    list->bandNumber = bandNumber;
    if (space == 1) {
        return list->SpreadCodeGray(band, glyphs, patterns, tables);
    }
    // Needs both the capability and a band still marked black and white; gray pages have already
    // returned above.
    if ((capabilityFlags & kCapPseudoGray) != 0 && table->blackWhiteOnly != 0) {
        if ((status = band->ChangeToPseudoGrayEnv()) != 0) {
            return status;
        }
        status = list->PseudoSpreadCode(band, glyphs, patterns, tables);
        // Runs whether or not the replay succeeded, so the next band finds the colour environment
        // again; the replay's status is still what the caller gets.
        band->RecoverToColorEnv();
        return status;
    }
    return list->SpreadCode(band, glyphs, patterns, tables);
}

namespace {

// The new layer is checked and given its tags before the old one is deleted, so a null layer
// leaves the present one in place. From here on the band holds the layer, and a later install
// deletes it.
uint16_t install_layer(CGBand* band, CBandLayer* layer, const uint8_t* tags)
{
    if (layer == nullptr) {
        return kIMMDNoMemory;
    }
    layer->SetAttribute(tags[0], tags[1], tags[2]);
    delete band->layer;
    band->layer = layer;
    return 0;
}

}  // namespace

// A refused layer leaves the pixels with the host.
uint16_t CColorHBPcodeGlobal::IMMDPcodeSetBandLayer(IMMDImage* image, IMMDColor* colours,
                                                    unsigned char mode, unsigned char threshold)
{
    if (band == nullptr || colours == nullptr || !CBandLayer::IsUsable(image)) {
        return kIMMDBadArgument;
    }
    return install_layer(band, new CBandLayer(image, colours, mode, threshold), tags);
}

uint16_t CColorHBPcodeGlobal::IMMDPcodeSetBandLayerEx(IMMDImage* image, IMMDColor* colours,
                                                      unsigned short mode, int areaWidth,
                                                      int areaHeight, unsigned char threshold)
{
    if (band == nullptr || colours == nullptr || !CBandLayer::IsUsable(image)) {
        return kIMMDBadArgument;
    }
    return install_layer(
        band, new CBandLayerEx(image, colours, mode, areaWidth, areaHeight, threshold), tags);
}

void CColorHBPcodeGlobal::IMMDPcodeSetBandLayerParam(int32_t count, uint8_t reverseSide,
                                                     int32_t height, GMatrix* matrix,
                                                     int32_t lines)
{
    // Does nothing without a layer, so one of the two setters above has to come first.
    if (band != nullptr && band->layer != nullptr) {
        band->layer->SetParam(count, reverseSide, height, matrix, lines);
    }
}
