// The staged library and its resources, reached the way a client reaches them: the library by
// its macOS path through dlopen with every name fetched by dlsym, the ticket from its resource
// bundle, the camouflage pictures through "InfoList.xml", the data container beside them.
#include "CamouflagePictures.h"
#include "StandardTicket.h"
#include "TMTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Loads the staged library and compares what it exports and produces with what the test program
// computes itself. The engine test reads ticket and camouflage from their staged places, runs the
// engine through pointers fetched with dlsym, and expects the same bytes as tb_reference::Screen
// for the same configuration and pictures. Each run keeps the order alloc, init, info, start,
// free, release. The last test looks up every camouflage picture in the list and the data
// container, and calls the container reader directly instead of through the loaded library.
constexpr const char* kLibraryPath =
    "/Library/Printers/KOLVA/InkjetPrinter2/Libraries/KVTilingMark.framework/KVTilingMark";
// Ends in a slash because file names are appended to it directly.
constexpr const char* kResources =
    "/Library/Printers/KOLVA/InkjetPrinter2/Libraries/KVTilingMark.framework/Resources/";
constexpr const char* kTicket =
    "/Library/Printers/KOLVA/InkjetPrinter2/TMRes/KVTilingMarkResource.bundle/Contents/"
    "Resources/Ticket.plist";

// A file that cannot be opened yields an empty vector and no error, so callers compare the content
// or assert that it is not empty.
std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// F cannot be deduced and must be named by the caller. A name that is not found comes back as a
// null pointer; the names fetched below are all in the list that ExportsItsInterfaceByName checks.
template <class F>
F fetch(void* library, const char* name)
{
    return reinterpret_cast<F>(dlsym(library, name));
}

}  // namespace

TEST(TilingMarkBundle, ExportsItsInterfaceByName)
{
    // RTLD_NOW binds every undefined function while loading, so an unresolved one fails here and
    // not at its first call. RTLD_LOCAL keeps the symbols out of the global scope, so they are
    // reached through this handle.
    void* library = dlopen(kLibraryPath, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const char* names[] = {"delTintBlockData", "getTintBlockDataForCompress", "alloc_TintBlock",
                           "run_TintBlock", "release_TintBlock", "init_TintBlock",
                           "start_TintBlock", "free_TintBlock", "getMemorySize_TintBlock",
                           "getImageInfo_TintBlock", "getImageSize_TintBlock",
                           "p4_rep3_compress", "decompress5", "decompress30",
                           "drawTilingTrustMark", "drawTilingStampMark",
                           "getCTFontStringFrameRect", "getCamouflageImage",
                           "drawTilingTrustMarkToPDE", "HexToChar", "CharToHex", "strCToPascal",
                           "strPascalToC", "pStrCopy", "pStrCat", "strLength", "BlockMove"};
    for (const char* name : names) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    // dlsym wants a name exactly as the symbol table holds it, so C++ functions are looked up in
    // mangled form.
    EXPECT_EQ(dlsym(library, "_Z11setTBticketPKc"), nullptr) << "internal functions stay hidden";
    EXPECT_EQ(dlsym(library, "gCMakeTintBlock"), nullptr);
    EXPECT_EQ(dlsym(library, "_ZN8CCString6PrintFEPKcz"), nullptr) << "its base copy too";
}

// The staged ticket screens the staged camouflage through the loaded library exactly as the
// reference screens the ticket's own structure.
TEST(TilingMarkBundle, StagedTicketAndCamouflageMakeTheReferenceImage)
{
    void* library = dlopen(kLibraryPath, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // decltype takes the signature from the header without calling the function, so the pointer
    // types follow any change made there.
    auto alloc = fetch<decltype(&alloc_TintBlock)>(library, "alloc_TintBlock");
    auto init = fetch<decltype(&init_TintBlock)>(library, "init_TintBlock");
    auto info = fetch<decltype(&getImageInfo_TintBlock)>(library, "getImageInfo_TintBlock");
    auto start = fetch<decltype(&start_TintBlock)>(library, "start_TintBlock");
    auto freeEngine = fetch<decltype(&free_TintBlock)>(library, "free_TintBlock");
    auto release = fetch<decltype(&release_TintBlock)>(library, "release_TintBlock");

    std::mt19937 rng(4);
    const std::vector<tm_resources::Camouflage> pictures = tm_resources::CamouflagePictures();
    const std::vector<tm_resources::TicketInk> inks = tm_resources::StandardTicket();
    for (uint8_t ink : {0, 1, 3}) {
        const tm_resources::Camouflage& c = pictures[ink % pictures.size()];
        tb_reference::Picture camo{c.width, c.height, read_file(kResources + c.fileName)};
        // Rules out a differing picture file before the screens are compared, so a later mismatch
        // points to the engine or the ticket.
        ASSERT_EQ(camo.grey, c.grey) << c.fileName;
        // A mask of two blocks: the latent image shows as large dots.
        tb_reference::Picture mask{300, 200, std::vector<uint8_t>(300 * 200, 0)};
        // Rows 40 to 159 of columns 30 to 139 and 170 to 269 are set to 255; the rest of the 300 x
        // 200 mask stays 0.
        for (uint32_t y = 40; y < 160; ++y) {
            for (uint32_t x = 30; x < 140; ++x) mask.grey[y * 300 + x] = 255;
            for (uint32_t x = 170; x < 270; ++x) mask.grey[y * 300 + x] = 255;
        }
        for (uint8_t mode : {0, 1}) {
            SCOPED_TRACE(std::to_string(ink) + " mode " + std::to_string(mode));
            _t_TBConfig cfg = tm_test::Config(mask, camo);
            cfg.inkIndex = ink;
            cfg.screeningMode = mode;
            cfg.dataLevel = 100;
            tm_test::Capture cap;
            cap.mask = &mask;
            cap.camo = &camo;
            // cfg, cb and cap all live until after release(), so the run does not depend on
            // whether init copies them or keeps their addresses.
            const _t_TBcallbackFunctions cb = tm_test::Callbacks(&cap);
            ASSERT_EQ(alloc(kTicket), 0);
            ASSERT_EQ(init(&cfg, &cb), 0);
            _t_TBinfo i{};
            info(&i);
            EXPECT_EQ(start(), 0);
            freeEngine();
            release();
            // Ink indexes 0, 1 and 3 stand for ticket entries 0, 1 and 2, so index 3 must not be
            // used directly on inks.
            const tb_reference::Result want =
                tb_reference::Screen(inks[ink == 0 ? 0 : ink == 1 ? 1 : 2], cfg, mask, camo);
            // write_out joins the bands, so this compares the whole image however it was divided.
            ASSERT_EQ(cap.bytes, want.packed);
            // Both screens leave ink and paper: the mask shows, and so does the background.
            size_t ones = 0;
            for (uint8_t b : want.packed) ones += size_t(__builtin_popcount(b));
            // Between 5 and 95 percent of the bits must be set: for 1000 bytes, more than 400 and
            // fewer than 7600.
            EXPECT_GT(ones, want.packed.size() * 8 / 20);
            EXPECT_LT(ones, want.packed.size() * 8 * 19 / 20);
        }
    }
}

TEST(TilingMarkBundle, ListAndContainerHoldTheCamouflagePictures)
{
    std::ifstream list(std::string(kResources) + "InfoList.xml");
    std::stringstream text;
    text << list.rdbuf();
    const std::string xml = text.str();
    EXPECT_NE(xml.find("<key>DataInfo</key>"), std::string::npos);
    const std::vector<uint8_t> container = read_file(std::string(kResources) + "TintBlockData.dat");
    ASSERT_FALSE(container.empty());
    for (const tm_resources::Camouflage& c : tm_resources::CamouflagePictures()) {
        SCOPED_TRACE(c.fileName);
        EXPECT_NE(xml.find("<string>" + c.fileName + "</string>"), std::string::npos);
        // key3 and key4 stay 0 here; kind 4 and the menu ID select the picture.
        TintBlockDataRequest req{};
        req.inMemory = 1;
        req.data = container.data();
        req.length = uint32_t(container.size());
        req.key1 = 4;
        req.key2 = uint32_t(c.menuID);
        TintBlockDataImage* img = nullptr;
        ASSERT_EQ(getTintBlockDataForCompress(&req, &img, 0), 0);
        EXPECT_EQ(img->width, c.width);
        EXPECT_EQ(img->height, c.height);
        // dataOffset counts from the start of the image block, so the pixels are compared before
        // the block is given up below.
        const uint8_t* data = reinterpret_cast<const uint8_t*>(img) + img->dataOffset;
        EXPECT_TRUE(std::equal(c.grey.begin(), c.grey.end(), data));
        delTintBlockData(img);
    }
}
