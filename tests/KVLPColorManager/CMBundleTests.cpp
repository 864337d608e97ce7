// The staged library and colour table, reached the way the filter reaches them: the library by
// its macOS path through dlopen (the root mapping redirects it) with every CM name fetched by
// dlsym, the table read whole from the colour-table bundle.
#include "CMControl.h"
#include "KVLPColorManager.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <vector>

namespace {

constexpr const char* kLibraryPath =
    "/Library/Printers/KOLVA/InkjetPrinter2/Libraries/KVLPColorManager.framework/"
    "KVLPColorManager";
constexpr const char* kTablePath =
    "/Library/Printers/KOLVA/InkjetPrinter2/ColorTable/KVLPColorTable.bundle/Contents/"
    "Resources/LUT.data";

// An empty vector stands for a table that could not be opened, so callers assert that it is not
// empty before they use its data pointer.
std::vector<uint8_t> read_table()
{
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(kTablePath, "rb");
    if (f == nullptr) {
        return bytes;
    }
    uint8_t buffer[65536];
    size_t got;
    // A short read still returns its count, so exactly that many bytes are appended; the loop ends
    // when fread returns zero.
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    std::fclose(f);
    return bytes;
}

TEST(CMBundle, LoadsByNameAndConvertsWithTheStagedTable)
{
    // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here and not at a
    // later call. RTLD_LOCAL keeps the library's names out of the global scope, so the calls below
    // must go through this handle.
    void* library = dlopen(kLibraryPath, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const char* names[] = {
        "CMOpen___", "CMInitialize___", "CMEnd___", "CMClose___", "CMSetInputGamma___",
        "CMSetBrightness___", "CMSetContrast___", "CMSetSaturation___", "CMSetRedStrength___",
        "CMSetGreenStrength___", "CMSetBlueStrength___", "CMSetMediaType___",
        "CMSetHalftoneType___", "CMSetColorMatchIntent___", "CMSetTransformMethod___",
        "CMSettingEnable___", "CMGetDataVersion___", "CMGetAttributeX___", "CMGetGrayTable___",
        "CMBlockTransformRGBXtoCMYKX64___", "CMinteporatRGBXtoCMYKX___",
        "CMinteporatRGBXtoCMYKX_C___", "CMinteporatRGBXtoCMYKX_PSEUDO___", "CMSetLutOutRate___",
        "CMSettingEnableForXNbit___", "CMinteporatXRGBtoCMYKX___"};
    for (const char* name : names) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    EXPECT_EQ(dlsym(library, "LogInt"), nullptr) << "internal functions stay hidden";
    // dlsym looks names up as the symbol table spells them, so a C++ function has to be asked for
    // by its mangled name.
    EXPECT_EQ(dlsym(library, "_Z6IPowerss"), nullptr);

    // decltype takes the signature from the header without evaluating the operand, so these
    // pointers follow the declared interface while the address comes from the loaded library.
    auto open = reinterpret_cast<decltype(&CMOpen___)>(dlsym(library, "CMOpen___"));
    auto init = reinterpret_cast<decltype(&CMInitialize___)>(dlsym(library, "CMInitialize___"));
    auto end = reinterpret_cast<decltype(&CMEnd___)>(dlsym(library, "CMEnd___"));
    auto intent = reinterpret_cast<decltype(&CMSetColorMatchIntent___)>(
        dlsym(library, "CMSetColorMatchIntent___"));
    auto halftone = reinterpret_cast<decltype(&CMSetHalftoneType___)>(
        dlsym(library, "CMSetHalftoneType___"));
    auto enable4 = reinterpret_cast<decltype(&CMSettingEnableForXNbit___)>(
        dlsym(library, "CMSettingEnableForXNbit___"));
    auto block = reinterpret_cast<decltype(&CMBlockTransformRGBXtoCMYKX64___)>(
        dlsym(library, "CMBlockTransformRGBXtoCMYKX64___"));
    auto version = reinterpret_cast<decltype(&CMGetDataVersion___)>(
        dlsym(library, "CMGetDataVersion___"));
    // The name loop above only records failures and carries on, so this assertion is what stops
    // the test before a null pointer is called.
    ASSERT_TRUE(open && init && end && intent && halftone && enable4 && block && version);

    std::vector<uint8_t> bytes = read_table();
    ASSERT_FALSE(bytes.empty()) << kTablePath;
    // The table is used in place: this pointer aims into the vector, which must not be resized
    // while the table is in use.
    auto* table = reinterpret_cast<CMDecisionTable*>(bytes.data());
    unsigned int size = unsigned(bytes.size());
    unsigned int offset = 0;
    // Opening moves the table pointer on to the LUT section and reports the distance in offset.
    // Every later call needs the moved pointer together with that offset.
    ASSERT_EQ(open(&table, &size, nullptr, &offset), 0u);
    unsigned int v = 0;
    ASSERT_EQ(version(&v, table, offset), 0u);
    EXPECT_EQ(v, 100u);

    // Image, graphics, text, line art as the filter configures them for colour-management 0 and
    // screen type 5: intents 0, 4, 1, 1 and halftones 4, 4, 5, 5.
    CMControl* c[4] = {};
    const int intents[4] = {0, 4, 1, 1}, halftones[4] = {4, 4, 5, 5};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(init(&c[i], table, offset), 0u);
        ASSERT_EQ(intent(c[i], intents[i]), 0u);
        ASSERT_EQ(halftone(c[i], halftones[i]), 0u);
    }
    // The order here is text, graphics, image, line art, unlike the block call below, which starts
    // with image. Position matters: text and line art share intent 1 and halftone 5, yet text ends
    // with 0xC1 and line art, in last place, with 0xC3.
    ASSERT_EQ(enable4(c[2], c[1], c[0], c[3]), 0u);
    uint8_t attrs[4];
    for (int i = 0; i < 4; ++i) {
        attrs[i] = reinterpret_cast<uint8_t*>(c[i])[kCMControlAttributeOffset];
    }
    EXPECT_EQ(attrs[0], 0x00);
    EXPECT_EQ(attrs[1], 0x82);
    EXPECT_EQ(attrs[2], 0xC1);
    EXPECT_EQ(attrs[3], 0xC3);

    // One row of graphics-tagged runs of one pixel: white, a grey ramp, then pure colours.
    const int width = 32;
    // 32 is already a multiple of eight, the unit to which the four-control converter rounds its
    // rows, so the band needs no padding words.
    std::vector<uint32_t> band(width);
    // The length bits sit inside the tag byte: 0x82 | 0x04 is 0x86, whose bits 2 and 3 give a run
    // of one pixel, while 0x86 & 0xC3 is still 0x82 and so still selects the graphics control.
    const uint32_t tag = uint32_t(attrs[1] | 0x04) << 24;
    for (int x = 0; x < 24; ++x) {
        // The ramp runs from 255 at x = 0 to 255 - 23 * 11 = 2 at x = 23, so it never goes below
        // zero and each step is darker than the last.
        const uint32_t g = uint32_t(255 - x * 11);
        band[x] = (g | g << 8 | g << 16) | tag;
    }
    // Red is the low byte, so the first entry, at x = 24, is pure red and the last, at x = 31, is
    // black.
    const uint32_t colours[8] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF,
                                 0xFF00FF, 0xFFFF00, 0x3070B0, 0x000000};
    for (int x = 24; x < 32; ++x) {
        band[x] = colours[x - 24] | tag;
    }
    std::vector<uint8_t> planes[5];
    unsigned char* p[5];
    for (int i = 0; i < 5; ++i) {
        // A non-zero fill makes a byte the converter skipped fail the checks for zero ink below.
        planes[i].assign(width, 0xEE);
        p[i] = planes[i].data();
    }
    int flags[4];
    ASSERT_EQ(block(c[0], c[1], c[2], c[3], 1, width, band.data(), p, flags), 0u);
    EXPECT_EQ(planes[3][0], 0) << "white: no ink";
    for (int x = 0; x < 24; ++x) {
        EXPECT_EQ(planes[0][x] | planes[1][x] | planes[2][x], 0) << "grey is K alone at " << x;
        if (x > 0) {
            EXPECT_GT(planes[3][x], planes[3][x - 1]) << "K rises with darkness at " << x;
        }
        EXPECT_EQ(planes[4][x], attrs[1] & 3);
    }
    EXPECT_EQ(planes[3][31], 255) << "black is full K";
    EXPECT_GT(planes[1][24], 200) << "red takes magenta";
    EXPECT_GT(planes[2][24], 200) << "and yellow";
    EXPECT_EQ(planes[0][24], 0);
    // Flags run Y, M, C, K and become 0 once their plane receives ink: the red pixel sets the
    // yellow flag and the dark pixels set the K flag.
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[3], 0);

    // The controls must be released while the library is still loaded, because end points into it.
    for (CMControl*& control : c) {
        EXPECT_EQ(end(&control), 0u);
    }
    dlclose(library);
}

// Every block of the generated table enables, for table and grey intents alike, keeps white
// free of ink and puts only K on the grey diagonal.
TEST(CMBundle, GeneratedTableIsSoundForEverySetting)
{
    std::vector<uint8_t> bytes = read_table();
    ASSERT_FALSE(bytes.empty());
    auto* table = reinterpret_cast<CMDecisionTable*>(bytes.data());
    unsigned int size = unsigned(bytes.size());
    unsigned int offset = 0;
    ASSERT_EQ(CMOpen___(&table, &size, nullptr, &offset), 0u);
    // After opening, the pointer stands at the section header, from which the counts of media,
    // halftones and intents are read as single bytes.
    const uint8_t* section = reinterpret_cast<uint8_t*>(table);
    const int media = section[1], halftones = section[4], intents = section[6];
    EXPECT_EQ(media, 2);
    EXPECT_GE(halftones, 6) << "screen types select halftones 4 and 5";
    EXPECT_GE(intents, 5) << "colour management selects intents 0, 1, 3 and 4";
    CMControl* c = nullptr;
    ASSERT_EQ(CMInitialize___(&c, table, offset), 0u);
    for (int m = 0; m < media; ++m) {
        for (int i = 0; i < intents; ++i) {
            for (int h = 0; h < halftones; ++h) {
                SCOPED_TRACE(testing::Message() << m << " " << i << " " << h);
                ASSERT_EQ(CMSetMediaType___(c, m), 0u);
                ASSERT_EQ(CMSetHalftoneType___(c, h), 0u);
                // Bit 0x80 asks for the grey variant of the same intent. It is enabled first so
                // that the plain intent, enabled last, is the one whose block the checks below
                // read.
                ASSERT_EQ(CMSetColorMatchIntent___(c, i | 0x80), 0u);
                ASSERT_EQ(CMSettingEnable___(c), 0u) << "grey intent";
                ASSERT_EQ(CMSetColorMatchIntent___(c, i), 0u);
                ASSERT_EQ(CMSettingEnable___(c), 0u);
                const int n = c->lutBlock[1];
                const LUTDATA lut = kvcm::LutPlanes(*c);
                // Moving one node along all three axes at once advances the index by n * n + n +
                // 1. For n = 17 that is 307, and 16 * 307 = 4912 is the last of the 4913 nodes.
                const int a = n * n + n + 1;
                for (int d = 0; d < n; ++d) {
                    for (int p = 0; p < 3; ++p) {
                        ASSERT_EQ(lut.plane[p][a * d], 0) << "diagonal node " << d;
                    }
                    if (d > 0) {
                        // Node 0 is black and the last node is white, so K has to fall strictly
                        // from each diagonal node to the next; equal neighbours fail too.
                        ASSERT_LT(lut.plane[3][a * d], lut.plane[3][a * (d - 1)]);
                    }
                }
                ASSERT_EQ(lut.plane[3][a * (n - 1)], 0) << "white";
            }
        }
    }
    EXPECT_EQ(CMEnd___(&c), 0u);
}

}  // namespace
