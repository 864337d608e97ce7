// Tint-block generation: the image block holds exactly what the library's engine makes from the
// job's mask picture and camouflage, under a header that describes those rows; the working
// files are private and go with the generator; options past the engine's bytes keep their
// meaning; failures store no image.
#include "GenerateTintBlock.h"

#include "BaseTempRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Used for the generator's request and for the reference run, so both engines start from the same
// ticket.
constexpr const char kTicket[] =
    "/Library/Printers/KOLVA/InkjetPrinter2/TMRes/KVTilingMarkResource.bundle/Contents/"
    "Resources/Ticket.plist";

// Builds a request from the few values a case varies. The defaults are the plain ones: a copy
// setting of 1 does not invert, a density of 100 passes unchanged, and pattern 1 is a 256 x 256
// camouflage. Fields not named here are zero.
_TintBlockParam request(int16_t sizeCode, int16_t colour, uint8_t colourJob, int16_t copy = 1,
                        int16_t density = 100, int16_t pattern = 1)
{
    _TintBlockParam p{};
    p.sizeCode = sizeCode;
    p.colour = colour;
    p.pattern = pattern;
    p.density = density;
    p.copy = copy;
    p.kind = 0;
    p.colourJob = colourJob;
    std::strcpy(p.name, "Dummy");
    std::strcpy(p.ticketPath, kTicket);
    return p;
}

// A file that cannot be opened gives an empty vector and no error, which is why the mask's size is
// asserted before the engine is given its rows.
std::vector<uint8_t> read_all(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
            // Adds only the n bytes read, as the last chunk is usually shorter than the buffer.
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        std::fclose(f);
    }
    return bytes;
}

// The engine run as the library's own interface describes it, over pictures held here.
struct Reference {
    // The pictures take one byte a pixel, so a row starts at row x width. The rows vector collects
    // the engine's packed output.
    std::vector<uint8_t> mask, camouflage, rows;
    uint32_t maskWidth = 0, camouflageWidth = 0;
    _t_TBinfo info{};

    static const uint8_t* mask_line(uint32_t row, void* user)
    {
        // The user pointer is the Reference itself, put last in the callbacks by Run. The returned
        // pointer stays good because neither picture is changed while the engine runs.
        auto* r = static_cast<Reference*>(user);
        return r->mask.data() + size_t(row) * r->maskWidth;
    }
    static const uint8_t* camouflage_line(uint32_t row, void* user)
    {
        auto* r = static_cast<Reference*>(user);
        return r->camouflage.data() + size_t(row) * r->camouflageWidth;
    }
    static int open_out(uint32_t, uint32_t, void*, void*) { return 0; }
    static int write_out(const uint8_t* data, uint32_t bytes, uint32_t, uint32_t, void* user)
    {
        auto* r = static_cast<Reference*>(user);
        // Rows are appended in the order the engine delivers them, and the test later compares
        // them with the image block as one run of bytes, so the order is part of what is checked.
        r->rows.insert(r->rows.end(), data, data + bytes);
        return 0;
    }
    static int close_out(void*) { return 0; }

    // maskReverse, inkIndex and dataLevel as the engine should see them.
    int32_t Run(const CKVTilingMarkFramework& library, uint32_t side, uint8_t reverse,
                uint8_t ink, uint8_t level, int pattern)
    {
        // The staged list: pattern 3 is 320 x 160, the others 256 x 256.
        const uint32_t cw = pattern == 3 ? 320 : 256, ch = pattern == 3 ? 160 : 256;
        // For pattern 3 this reads Camouflage3.raw. The sizes above are written out by hand and
        // must agree with the staged list, since the file has no header to take them from.
        camouflage = read_all(GenerateTintBlock::kResourcesFolder + std::string("Camouflage") +
                              std::to_string(pattern) + ".raw");
        camouflageWidth = cw;
        maskWidth = side;
        _t_TBConfig config{};
        config.maskWidth = config.maskHeight = side;
        config.camouflageWidth = cw;
        config.camouflageHeight = ch;
        config.maskReverse = reverse;
        config.inkIndex = ink;
        config.dataLevel = level;
        // Filled by position, so the order must follow the struct: the two line readers, then
        // open, write and close, and finally the user pointer.
        const _t_TBcallbackFunctions callbacks{mask_line, camouflage_line, open_out, write_out,
                                               close_out, this};
        // The calls build on each other: alloc loads the ticket, init takes the configuration, the
        // image info is read while the engine exists, start produces the rows, and free ends the
        // engine. A failing step skips those that need it.
        int32_t status = library.alloc_TintBlock(kTicket);
        if (status == 0) {
            status = library.init_TintBlock(&config, &callbacks);
        }
        if (status == 0) {
            (void)library.getImageInfo_TintBlock(&info);
            // The status of start is what Run reports; the result of free is dropped so that it
            // cannot hide a failure.
            status = library.start_TintBlock();
            (void)library.free_TintBlock();
        }
        // Runs on every path, even after a failed alloc, because one library object serves all the
        // cases of the loop.
        library.release_TintBlock();
        return status;
    }
};

// Copies the header out of the byte block, which avoids reading bytes through a struct pointer.
// The image must not be null.
TintBlockImageHeader header_of(const TintBlockImagePtr& image)
{
    TintBlockImageHeader h{};
    std::memcpy(&h, image.get(), sizeof h);
    return h;
}

}  // namespace

TEST(TintBlockGeneration, ImageIsTheEnginesOutputForTheJobsPictures)
{
    struct Case {
        const char* why;
        _TintBlockParam param;
        // What the engine should be given for this request. The ink number differs from the
        // request's colour: colour 2 is ink 1, colour 1 is ink 0 and colour 0 is ink 3.
        uint8_t reverse, ink, level;
        uint8_t palette1[4];   // blue, green, red, 0
    };
    // The two oversized values show why a plain cast to a byte would be wrong: a copy setting of
    // 257 would become 1, which does not invert, and a density of 300 would become 44, where 255
    // is wanted.
    const Case cases[] = {
        {"cyan on a colour job: mode 1", request(1, 2, 1), 0, 1, 100, {255, 255, 0, 0}},
        {"magenta on a colour job: mode 0", request(1, 1, 1), 0, 0, 100, {255, 0, 255, 0}},
        {"a monochrome job is black whatever the colour: mode 3", request(1, 1, 0), 0, 3, 100,
         {0, 0, 0, 0}},
        {"an inverting copy setting and a density of 150", request(1, 0, 1, 2, 150), 1, 3, 150,
         {0, 0, 0, 0}},
        {"a copy setting past a byte still inverts", request(1, 0, 1, 257), 1, 3, 100,
         {0, 0, 0, 0}},
        {"a density past a byte is the engine's largest, not wrapped", request(1, 0, 1, 1, 300),
         0, 3, 255, {0, 0, 0, 0}},
        {"a camouflage whose period does not divide the tile: the engine's rows are wider",
         request(1, 0, 0, 1, 100, 3), 0, 3, 100, {0, 0, 0, 0}},
    };
    CKVTilingMarkFramework library;
    ASSERT_EQ(library.OnInitialize(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Has to outlive the reference run below: the mask file is deleted with the generator.
        GenerateTintBlock generator(c.param);
        TintBlockImagePtr image;
        ASSERT_EQ(generator.makeTintBlockHeader(&image, 0), 0);
        ASSERT_NE(image, nullptr);

        Reference reference;
        reference.mask = read_all(generator.MaskPath());
        ASSERT_EQ(reference.mask.size(), size_t(2048) * 2048) << "the mask picture is on disk";
        // The side of 2048 belongs to size code 1, which every case uses; a case with another size
        // code would need its own side here.
        ASSERT_EQ(reference.Run(library, 2048, c.reverse, c.ink, c.level, c.param.pattern), 0);

        const TintBlockImageHeader h = header_of(image);
        // Sizes are compared with the engine's info and not with 2048, as the last case makes the
        // engine widen the rows.
        EXPECT_EQ(h.width, reference.info.width);
        EXPECT_EQ(h.height, reference.info.height);
        EXPECT_EQ(h.byteCount, reference.info.imageBytes);
        EXPECT_EQ(h.bitsPerPixel, 1u);
        // The header takes 32 bytes and the palette two entries of 4 bytes, which puts the rows at
        // 40. Entry 0 is the white paper and entry 1 the ink.
        EXPECT_EQ(h.paletteOffset, 32u);
        EXPECT_EQ(h.dataOffset, 40u);
        const uint8_t white[4] = {255, 255, 255, 0};
        EXPECT_EQ(std::memcmp(image.get() + 32, white, 4), 0);
        EXPECT_EQ(std::memcmp(image.get() + 36, c.palette1, 4), 0);
        // The sizes must agree first, or the comparison below could read past the shorter of the
        // two.
        ASSERT_EQ(reference.rows.size(), size_t(h.byteCount));
        EXPECT_EQ(std::memcmp(image.get() + 40, reference.rows.data(), reference.rows.size()), 0)
            << "the rows are the engine's, bit for bit";
        // The rest of the block (width x height + 40 bytes in all) is zero, not stale memory.
        const size_t block = size_t(h.width) * h.height + 40;
        // The block has a byte for each pixel while the rows use a bit, so most of it is tail: a
        // 2048 x 2048 image has 524,288 bytes of rows in a block of 4,194,344. The scan stops at
        // the first byte that is not zero and reports once.
        bool zero = true;
        for (size_t k = 40 + h.byteCount; k < block && zero; ++k) {
            zero = image.get()[k] == 0;
        }
        EXPECT_TRUE(zero);
    }
}

TEST(TintBlockGeneration, SquareTileSizes)
{
    struct Case { int16_t code; uint32_t side; };
    // Code 0 gives the same 3072 as code 2. The sizes are known from construction on, before any
    // image is made.
    for (const Case c : {Case{1, 2048}, Case{3, 4096}, Case{2, 3072}, Case{0, 3072}}) {
        SCOPED_TRACE(c.code);
        GenerateTintBlock generator(request(c.code, 0, 0));
        EXPECT_EQ(generator.Width(), c.side);
        EXPECT_EQ(generator.Height(), c.side);
    }
    GenerateTintBlock generator(request(3, 0, 0));
    TintBlockImagePtr image;
    ASSERT_EQ(generator.makeTintBlockHeader(&image, 0), 0);
    const TintBlockImageHeader h = header_of(image);
    // Rounded up to whole bytes: (4096 + 7) / 8 = 512.
    EXPECT_EQ((h.width + 7) / 8, 512u) << "4096 pixels are 512 bytes a row";
}

TEST(TintBlockGeneration, WorkingFilesArePrivateAndGoWithTheGenerator)
{
    // The paths are copied out of the inner scope, because they are needed after both generators
    // are gone.
    std::string mask, raw;
    {
        GenerateTintBlock one(request(1, 0, 0));
        GenerateTintBlock two(request(1, 0, 0));
        // Both generators are alive at once with equal requests, so the names must differ by
        // something other than the request.
        mask = one.MaskPath();
        raw = one.RawPath();
        EXPECT_NE(one.MaskPath(), two.MaskPath()) << "each job has files of its own";
        EXPECT_NE(one.RawPath(), two.RawPath());
        EXPECT_EQ(fs::path(mask).parent_path(), "/Library/Caches/Kolva/IJPrinter/PrintCache");
        TintBlockImagePtr image;
        ASSERT_EQ(one.makeTintBlockHeader(&image, 0), 0);
        struct stat state {};
        for (const std::string& path : {mask, raw}) {
            // Uses lstat because stat would follow a link and report its target as a regular file.
            ASSERT_EQ(::lstat(path.c_str(), &state), 0) << path;
            EXPECT_TRUE(S_ISREG(state.st_mode));
            // The mask 07777 takes in the set-id and sticky bits too, so the mode has to be 0600
            // and nothing more.
            EXPECT_EQ(state.st_mode & 07777, 0600u) << path;
        }
    }
    // The destructor has run by now, and it removes both files, including those that a finished
    // image was made from.
    EXPECT_FALSE(fs::exists(mask));
    EXPECT_FALSE(fs::exists(raw));
}

TEST(TintBlockGeneration, LinkPlantedForTheRawFileIsNotWrittenThrough)
{
    BaseTempDir elsewhere;
    const std::string target = elsewhere.Path("victim");
    BaseWriteFile(target, "keep");
    GenerateTintBlock generator(request(1, 0, 0));
    // Succeeds only because the constructor has already created the raw file. The link then takes
    // over its name before the image is made, so the generator has to notice the swap when it
    // opens the file again.
    ASSERT_EQ(::unlink(generator.RawPath().c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), generator.RawPath().c_str()), 0);
    TintBlockImagePtr image;
    EXPECT_EQ(generator.makeTintBlockHeader(&image, 0), -5);
    EXPECT_EQ(image, nullptr) << "a tint block the engine could not write is not printed";
    // The old content shows that the target was neither written to nor cut to zero length on
    // opening.
    EXPECT_EQ(BaseReadFile(target), "keep");
}

TEST(TintBlockGeneration, FailuresStoreNoImage)
{
    struct Case { const char* why; _TintBlockParam param; int32_t status; };
    // Differs from a working request in the ticket path only, so -1 can have no other cause.
    _TintBlockParam noTicket = request(1, 0, 0);
    std::strcpy(noTicket.ticketPath, "/Library/Printers/KOLVA/nothing/Ticket.plist");
    const Case cases[] = {
        {"a pattern the list does not hold", request(1, 0, 0, 1, 100, 99), -2},
        {"a ticket that cannot be loaded", noTicket, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        GenerateTintBlock generator(c.param);
        TintBlockImagePtr image;
        EXPECT_EQ(generator.makeTintBlockHeader(&image, 0), c.status);
        EXPECT_EQ(image, nullptr);
    }
    // The menuID and the listPath go in; the file name, width and height come back.
    _CamouflageInfo info{};
    info.menuID = 99;
    std::strcpy(info.listPath, GenerateTintBlock::kInfoListPath);
    // The list was read but has no entry 99. The generator reports the same situation as -2, so
    // this function's codes do not reach its callers unchanged.
    EXPECT_EQ(GenerateTintBlock::readCamouflageFile(&info), -12);
    info.menuID = 3;
    EXPECT_EQ(GenerateTintBlock::readCamouflageFile(&info), 0);
    EXPECT_STREQ(info.fileName, "Camouflage3.raw");
    EXPECT_EQ(info.width, 320u);
    EXPECT_EQ(info.height, 160u);
    // The id is still 3, which was found a moment ago, so -10 stands for a list that cannot be
    // read.
    std::strcpy(info.listPath, "/Library/nothing/InfoList.xml");
    EXPECT_EQ(GenerateTintBlock::readCamouflageFile(&info), -10);
}

TEST(TintBlockGeneration, HostileCamouflageListsGiveNoImage)
{
    // A root of our own with the staged library and ticket, and a list of our own beside them.
    const std::string staged = getenv("KOLVA_ROOT") != nullptr ? getenv("KOLVA_ROOT") : "";
    // An unset variable has become an empty string. Going on with it would make the copies below
    // read from the machine's own /Library folder.
    ASSERT_FALSE(staged.empty());
    BaseTempRoot root;
    root.MakeFolder("/Library/Caches");
    const std::string framework =
        "/Library/Printers/KOLVA/InkjetPrinter2/Libraries/KVTilingMark.framework";
    const std::string bundle = "/Library/Printers/KOLVA/InkjetPrinter2/TMRes";
    fs::create_directories(root.Dir() + bundle);
    fs::create_directories(root.Dir() + framework);
    fs::copy(staged + framework, root.Dir() + framework, fs::copy_options::recursive);
    fs::copy(staged + bundle, root.Dir() + bundle, fs::copy_options::recursive);
    // With ".raw" the name has 254 characters. It would fit 256 bytes on its own but not behind
    // the folder that is put in front of it.
    const std::string longName(250, 'a');
    // Writes one list entry as plist text. The name goes in without escaping, so it must not
    // contain characters that XML reserves, such as & or <.
    auto entry = [](int id, const std::string& name, int w, int h) {
        return "<dict><key>menuID</key><integer>" + std::to_string(id) +
               "</integer><key>fileName</key><string>" + name +
               "</string><key>width</key><integer>" + std::to_string(w) +
               "</integer><key>height</key><integer>" + std::to_string(h) + "</integer></dict>";
    };
    // Written after the copies, so none of them can replace it. Entries 3 and 5 name the same
    // picture and differ in the width, 0 against 256, so the failure of entry 3 is down to its
    // size.
    BaseWriteFile(root.Dir() + GenerateTintBlock::kInfoListPath,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>DataInfo</key><array>" +
                      entry(1, longName + ".raw", 256, 256) +
                      entry(2, "../../../../../../../../etc/passwd", 256, 256) +
                      entry(3, "Camouflage1.raw", 0, 256) + entry(4, "Missing.raw", 256, 256) +
                      entry(5, "Camouflage1.raw", 256, 256) +
                      "</array></dict></plist>\n");
    struct Case { int16_t pattern; int32_t status; const char* why; };
    // All five ids are in the list, so the failures are -4 and not the -2 of an unknown pattern.
    // The good entry shows that the copied root works and that the others fail by their own data.
    const Case cases[] = {
        {1, -4, "a name that does not fit the 256-byte path"},
        {2, -4, "a name that climbs out of the Resources folder"},
        {3, -4, "a camouflage without rows"},
        {4, -4, "a camouflage that is not there"},
        {5, 0, "a good entry still works in this root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        GenerateTintBlock generator(request(1, 0, 0, 1, 100, c.pattern));
        TintBlockImagePtr image;
        EXPECT_EQ(generator.makeTintBlockHeader(&image, 0), c.status);
        // An image exists exactly when the status is 0, checked in both directions by one
        // comparison.
        EXPECT_EQ(image != nullptr, c.status == 0);
    }
}
