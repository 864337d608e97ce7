// The job's colour manager over the staged colour-manager library and colour table: where the
// library is found and that every entry point is required, the decision table's life cycle and
// its refusals, the four controls set up from the print settings, and band conversion equal to
// the library's own converters called directly.
#include "CKVLPColorIntentTable.h"
#include "CKVLPColorManager.h"
#include "CKVLPColorManagerFramework.h"
#include "CPTKPDataManager.h"
#include "JobTestSupport.h"
#include "KVRootMap.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using job_test::IntKey;

// The tests start a colour manager over a job's settings and the staged colour table, then check
// what it reads, what it refuses and what it hands to the library. Settings flow from a dictionary
// through a data manager into the manager, whose SetParameter configures four controls before a
// band may be converted. A recording framework slipped between manager and library notes the
// configuring calls, while a second, hand-driven use of the same library supplies reference
// planes. Binding tests run in child processes with a root of their own, because bundles already
// found would answer in this one. Start-up must run in order: read the table, open it, make the
// controls, ask the version.
constexpr const char kDriver[] = "/Library/Printers/KOLVA/InkjetPrinter2";
constexpr const char kLibraries[] = "/Library/Printers/KOLVA/InkjetPrinter2/Libraries";
constexpr const char kTableBundle[] = "KVLPColorTable.bundle";
constexpr const char kTable[] =
    "/Library/Printers/KOLVA/InkjetPrinter2/ColorTable/KVLPColorTable.bundle/Contents/Resources/"
    "LUT.data";

// The path is copied out of the stack buffer into a string before returning. A path that cannot be
// mapped comes back as an empty string, so callers see a missing file and not a null pointer.
std::string mapped(const char* path)
{
    char out[4096];
    const char* result = KVRootMapPath(path, out, sizeof(out));
    return result != nullptr ? std::string(result) : std::string();
}

// A file that cannot be opened yields an empty vector and no error, which is why callers check the
// size before they index into the result.
std::vector<unsigned char> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Parent folders are made first, since ofstream does not create them. A length of 0 still leaves
// an empty file behind, which the empty-table case relies on.
void write_file(const std::string& path, const void* bytes, size_t length)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
}

// Reads four bytes with the lowest first, whatever the host's byte order: 10 02 00 00 in hex gives
// 0x210, or 528. There is no range check, so the caller must know that at + 3 lies inside the
// vector.
uint32_t u32_at(const std::vector<unsigned char>& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// mkdtemp replaces the six X characters in place and creates the folder, so it needs the string's
// own writable buffer. The caller has to remove the folder again.
std::string temp_folder(const char* stem)
{
    std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    return pattern;
}

// ---- A job over colour settings -------------------------------------------------------------

struct StringKey {
    // Both pointers are borrowed. They must stay valid until color_setting has turned them into
    // CFStrings, as folder.base does in the bad-table test.
    const char* key;
    const char* value;
};

// The colour settings of a plain colour job and the staged table's bundle; `overrides` on top,
// `removed` taken out.
CFDictionaryRef color_setting(const std::vector<IntKey>& overrides,
                              const std::vector<StringKey>& strings,
                              const std::vector<const char*>& removed)
{
    // The layers go on in a fixed order: these defaults, the two names for the driver folder and
    // bundle, the overrides, the strings, and last the removals. A later layer wins over an
    // earlier one, so a default can be replaced or taken out.
    job_test::Held base(job_test::MakeSetting({
        {"HalftoneIntent", 0}, {"ScreenType", 2}, {"MediaID", 0}, {"Brightness", 0},
        {"Contrast", 0}, {"Saturation", 0}, {"Cyan", 0}, {"Magenta", 0}, {"Yellow", 0},
        {"HalftoneGamma", 180},
    }));
    CFMutableDictionaryRef setting = CFDictionaryCreateMutableCopy(nullptr, 0, base.dict());
    // Takes over the caller's reference to value and releases it after storing, so a freshly
    // created object can be passed straight in. Setting a key that is already there replaces its
    // value.
    auto put = [&](const char* key, CFTypeRef value) {
        CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        CFDictionarySetValue(setting, name, value);
        CFRelease(name);
        CFRelease(value);
    };
    auto text = [](const char* value) {
        return CFStringCreateWithCString(nullptr, value, kCFStringEncodingUTF8);
    };
    put("KVIJDriverBasePath", text(kDriver));
    put("LUTBundleName", text(kTableBundle));
    // The number is read through a pointer as 32 bits, so the second member of the pair has to be
    // a 32-bit integer. An override {"ScreenType", 5} replaces the default 2.
    for (const IntKey& key : overrides) {
        put(key.first, CFNumberCreate(nullptr, kCFNumberSInt32Type, &key.second));
    }
    for (const StringKey& key : strings) {
        put(key.key, text(key.value));
    }
    // Removal comes last, so a key that was also set above still ends up absent. Removing a key
    // that is not there does nothing.
    for (const char* key : removed) {
        CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        CFDictionaryRemoveValue(setting, name);
        CFRelease(name);
    }
    // The caller owns this reference, because the dictionary came from a Create function; ColorJob
    // hands it to a Held.
    return setting;
}

// Builds the data manager that a colour manager starts from. The settings dictionary is needed
// only inside the constructor. The tests declare the job ahead of the manager that uses its
// pointer, so the job is destroyed after it; keep that order.
class ColorJob {
public:
    explicit ColorJob(const std::vector<IntKey>& overrides = {},
                      const std::vector<StringKey>& strings = {},
                      const std::vector<const char*>& removed = {})
    {
        job_test::Held setting(color_setting(overrides, strings, removed));
        // EXPECT and not ASSERT, because a googletest ASSERT returns from the function and cannot
        // be used in a constructor.
        EXPECT_EQ(mData.InitializeForTesting(setting.dict(), 1), 0);
    }
    CPTKPDataManager* get() { return &mData; }

private:
    CPTKPDataManager mData;
};

// ---- The manager with its inside in view ----------------------------------------------------

class TestColorManager : public CKVLPColorManager {
public:
    // There is no range check: k must be 0 to 3. The pointer is null before Initialize has made
    // the controls and again after Terminate.
    CMControl* Control(unsigned int k) const { return mControl[k]; }
    const unsigned char* Block() const
    {
        return static_cast<const unsigned char*>(mTableBlock.GetBuffer());
    }
    uint64_t BlockSize() const { return mTableBlock.GetSize(); }
    const void* Table() const { return mTable; }
    uint32_t Offset() const { return mOffset; }
    // Takes ownership and destroys the framework used so far. Controls and table made through the
    // old one stay in the manager and are used through the new one from here on.
    void UseFramework(std::unique_ptr<CKVLPColorManagerFramework> framework)
    {
        mFramework = std::move(framework);
    }

    // The data manager's start-up: the first failing code, 0 when every step passed.
    OSStatus StartUp(CPTKPDataManager* data, unsigned int* version = nullptr)
    {
        // Gives GetDataVersion a valid place to write when the caller does not want the version,
        // since a null pointer is refused with -108.
        unsigned int ignored = 0;
        // Each step builds on the one before: Open works on the block that OnInitialize read, and
        // Initialize answers -108 while no table is open. After a failure the remaining steps are
        // skipped and the first code is kept.
        OSStatus status = OnInitialize(data);
        if (status == 0) status = Open();
        if (status == 0) status = Initialize();
        if (status == 0) status = GetDataVersion(version != nullptr ? version : &ignored);
        return status;
    }
};

// One setter call: the control's index (-1 when it is none of the manager's) and the value.
struct Call {
    int control;
    long value;
};

// Records every configuring call (and can make one fail), then lets the library do it.
class RecordingFramework : public CKVLPColorManagerFramework {
public:
    // The manager pointer is borrowed and read only when a setter is called, so the controls are
    // looked up as they stand at that moment. The manager in turn owns this object, so it outlives
    // the pointer's use.
    explicit RecordingFramework(const TestColorManager* manager) : mManager(manager) {}

    // Only neighbouring repeats are folded. Four Intent calls in a row give one entry, but a name
    // that returns after another setter is entered again.
    std::vector<std::string> order;             // setter names in call order, repeats folded
    // Holds the calls of the single-control setters, keyed by short name. "Enable" is left out, as
    // it takes four controls and has enableOrder instead.
    std::map<std::string, std::vector<Call>> calls;
    std::vector<int> enableOrder;               // controls handed to SettingEnableForXNbit
    std::string failName;                       // the setter that answers failCode instead
    OSStatus failCode = 0;

    // Each setter is noted by its short name, then forwarded to the library.
#define KV_RECORDED_SETTER(Method, Value, name)                                               \
    OSStatus Method(CMControl* c, Value v) override                                           \
    {                                                                                         \
        return Note(name, c, v, [&] { return CKVLPColorManagerFramework::Method(c, v); });    \
    }
    // The macro forwards with a qualified call, which goes straight to the base method; a plain
    // call would come back into the override. The value is widened to long for the record only and
    // reaches the library in its own type.
    KV_RECORDED_SETTER(SetColorMatchIntent, int, "Intent")
    KV_RECORDED_SETTER(SetHalftoneType, int, "Halftone")
    KV_RECORDED_SETTER(SetMediaType, int, "Media")
    KV_RECORDED_SETTER(SetBrightness, int, "Brightness")
    KV_RECORDED_SETTER(SetContrast, int, "Contrast")
    KV_RECORDED_SETTER(SetSaturation, int, "Saturation")
    KV_RECORDED_SETTER(SetRedStrength, int, "Red")
    KV_RECORDED_SETTER(SetGreenStrength, int, "Green")
    KV_RECORDED_SETTER(SetBlueStrength, int, "Blue")
    KV_RECORDED_SETTER(SetInputGamma, unsigned int, "Gamma")
    KV_RECORDED_SETTER(SetTransformMethod, int, "Transform")
    KV_RECORDED_SETTER(SetLutOutRate, unsigned char, "Rate")
#undef KV_RECORDED_SETTER

    OSStatus SettingEnableForXNbit(CMControl* a, CMControl* b, CMControl* c, CMControl* d) override
    {
        // All four arguments are turned into indexes before Note runs, because Note sees only the
        // first control. The value 0 is a filler that Note does not store for "Enable".
        enableOrder = {Index(a), Index(b), Index(c), Index(d)};
        return Note("Enable", a, 0, [&] {
            return CKVLPColorManagerFramework::SettingEnableForXNbit(a, b, c, d);
        });
    }

    // The values a setter gave the controls 0..3, when it was called once for each in order.
    std::vector<long> Values(const std::string& name) const
    {
        // A setter that was never called gives an empty vector, so comparing with four values
        // fails. The number of calls is not checked here either: the caller's comparison does
        // that, while the loop checks that call i went to control i.
        std::vector<long> out;
        auto found = calls.find(name);
        if (found == calls.end()) {
            return out;
        }
        for (size_t i = 0; i < found->second.size(); ++i) {
            EXPECT_EQ(found->second[i].control, int(i)) << name << ": controls in order 0..3";
            out.push_back(found->second[i].value);
        }
        return out;
    }

private:
    int Index(const CMControl* control) const
    {
        // Controls are told apart by address against the manager's current four.
        for (unsigned int k = 0; k < 4; ++k) {
            if (mManager->Control(k) == control) {
                return int(k);
            }
        }
        return -1;
    }
    template <class F>
    OSStatus Note(const std::string& name, CMControl* control, long value, F&& forward)
    {
        // The call is entered before it is answered, so a setter that fails, by failName or in the
        // library, is still the last name in order. The failure test reads the stopping point from
        // there.
        if (order.empty() || order.back() != name) {
            order.push_back(name);
        }
        if (name != "Enable") {
            calls[name].push_back({Index(control), value});
        }
        // A forced failure returns without forwarding, so the library's control stays as it was.
        if (name == failName) {
            return failCode;
        }
        return forward();
    }

    const TestColorManager* mManager;
};

// A started manager whose configuring calls are recorded.
struct RecordedManager {
    // The manager owns the recorder; record is only a view into it, valid while the manager keeps
    // that framework.
    TestColorManager manager;
    RecordingFramework* record = nullptr;

    OSStatus Start(CPTKPDataManager* data)
    {
        // Start-up runs on the manager's ordinary framework and the recorder goes in afterwards,
        // so the record begins empty and holds just what SetParameter does. The new framework must
        // be bound by its own OnInitialize first, otherwise its forwarders would answer -50.
        const OSStatus status = manager.StartUp(data);
        auto framework = std::make_unique<RecordingFramework>(&manager);
        EXPECT_EQ(framework->OnInitialize(nullptr), 0);
        // The raw pointer has to be taken before the move, which leaves the local unique_ptr null.
        record = framework.get();
        manager.UseFramework(std::move(framework));
        return status;
    }
};

// ---- The library called directly, for the reference results ---------------------------------

struct DirectLibrary {
    using OpenProc = unsigned int (*)(CMDecisionTable**, unsigned int*, unsigned int*,
                                      unsigned int*);
    using InitializeProc = unsigned int (*)(CMControl**, CMDecisionTable*, unsigned int);
    using EndProc = unsigned int (*)(CMControl**);
    using SetIntProc = unsigned int (*)(CMControl*, int);
    using SetUnsignedProc = unsigned int (*)(CMControl*, unsigned int);
    using SetByteProc = unsigned int (*)(CMControl*, unsigned char);
    using EnableFourProc = unsigned int (*)(CMControl*, CMControl*, CMControl*, CMControl*);
    using AttributeProc = unsigned int (*)(CMControl*, unsigned char*);
    using ConvertProc = unsigned int (*)(CMControl*, int, int, unsigned int*, unsigned char**,
                                         int*);
    using BlockProc = unsigned int (*)(CMControl*, CMControl*, CMControl*, CMControl*, int, int,
                                       unsigned int*, unsigned char**, int*);
    using PseudoProc = unsigned int (*)(int, int, unsigned char*, unsigned char**, unsigned char,
                                        int*);

    void* handle = nullptr;
    // The library works on these bytes in place and the controls are made over them, so the vector
    // must not be resized or freed while a control exists. As a member it outlives the
    // destructor's body, where the controls are ended.
    std::vector<unsigned char> table;
    CMControl* control[4] = {};

    template <class T>
    T Get(const char* name)
    {
        // A null handle is kept away from dlsym because on Linux it stands for RTLD_DEFAULT, which
        // would search the whole process instead of this library.
        void* symbol = handle != nullptr ? dlsym(handle, name) : nullptr;
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<T>(symbol);
    }

    DirectLibrary()
    {
        const std::string library =
            std::string(kLibraries) + "/KVLPColorManager.framework/KVLPColorManager";
        handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << dlerror();
        table = read_file(mapped(kTable));
        EXPECT_GT(table.size(), 32u);
    }
    ~DirectLibrary()
    {
        if (handle == nullptr) {
            return;
        }
        // The controls are ended before dlclose, since CMEnd___ is code inside the library. Null
        // entries are skipped: Configure may not have run, or may have stopped before all four
        // were made.
        auto end = Get<EndProc>("CMEnd___");
        for (CMControl*& c : control) {
            if (c != nullptr) {
                end(&c);
            }
        }
        dlclose(handle);
    }

    // The controls the manager makes for "ColorManagement" 0, "ScreenType" 5, "MediaID" 81 and
    // the given tone settings, configured by hand.
    void Configure(int brightness, int contrast, int saturation, int cyan, int magenta,
                   int yellow, unsigned int gamma)
    {
        // CMOpen___ takes the pointer by address and moves it: the manager's table is expected at
        // the block's start plus the offset. The controls must therefore be made from lut as it
        // stands after the call, not from table.data() again.
        auto* lut = reinterpret_cast<CMDecisionTable*>(table.data());
        unsigned int size = static_cast<unsigned int>(table.size());
        unsigned int offset = 0;
        ASSERT_EQ(Get<OpenProc>("CMOpen___")(&lut, &size, nullptr, &offset), 0u);
        for (CMControl*& c : control) {
            ASSERT_EQ(Get<InitializeProc>("CMInitialize___")(&c, lut, offset), 0u);
        }
        // Intents and halftones are the rows that setup_cases expects for "ColorManagement" 0 and
        // "ScreenType" 5, and media 1 below is the coated result for "MediaID" 81. If the
        // manager's mapping changes, these literals must change with it.
        const int intent[4] = {0x00, 0x04, 0x01, 0x01};
        const int halftone[4] = {4, 4, 5, 5};
        // This goes control by control, while the manager sets one property on all four before the
        // next. An ASSERT that fails here leaves only Configure, so the caller has to ask
        // HasFatalFailure before going on.
        for (int k = 0; k < 4; ++k) {
            CMControl* c = control[k];
            ASSERT_EQ(Get<SetIntProc>("CMSetColorMatchIntent___")(c, intent[k]), 0u);
            ASSERT_EQ(Get<SetIntProc>("CMSetHalftoneType___")(c, halftone[k]), 0u);
            ASSERT_EQ(Get<SetIntProc>("CMSetMediaType___")(c, 1), 0u);
            ASSERT_EQ(Get<SetIntProc>("CMSetBrightness___")(c, brightness), 0u);
            ASSERT_EQ(Get<SetIntProc>("CMSetContrast___")(c, contrast), 0u);
            ASSERT_EQ(Get<SetIntProc>("CMSetSaturation___")(c, saturation), 0u);
            // Ink settings are the opposite of light strengths, hence the minus signs: cyan 5
            // becomes red -5 and magenta -7 becomes green 7.
            ASSERT_EQ(Get<SetIntProc>("CMSetRedStrength___")(c, -cyan), 0u);
            ASSERT_EQ(Get<SetIntProc>("CMSetGreenStrength___")(c, -magenta), 0u);
            ASSERT_EQ(Get<SetIntProc>("CMSetBlueStrength___")(c, -yellow), 0u);
            ASSERT_EQ(Get<SetUnsignedProc>("CMSetInputGamma___")(c, gamma), 0u);
            ASSERT_EQ(Get<SetIntProc>("CMSetTransformMethod___")(c, 0), 0u);
            ASSERT_EQ(Get<SetByteProc>("CMSetLutOutRate___")(c, 100), 0u);
        }
        // The controls go in as 2, 1, 0, 3, the same order that the set-up test demands of the
        // manager, and only after all of them are configured.
        ASSERT_EQ(Get<EnableFourProc>("CMSettingEnableForXNbit___")(control[2], control[1],
                                                                    control[0], control[3]),
                  0u);
    }
};

// Five zero-filled planes with room for the band, and the four flags.
struct Planes {
    static constexpr size_t kBytes = 1024;
    // The pointers below aim into these vectors. A copied Planes would still point at the source's
    // buffers, so build each one in place and pass it by reference.
    std::array<std::vector<unsigned char>, 5> plane;
    unsigned char* pointer[5] = {};
    // The start value 7 shows whether the flags were touched: the refusal tests compare with a
    // fresh Planes and would notice a change.
    int flags[4] = {7, 7, 7, 7};
    Planes()
    {
        for (int i = 0; i < 5; ++i) {
            plane[size_t(i)].assign(kBytes, 0);
            pointer[i] = plane[size_t(i)].data();
        }
    }
    bool operator==(const Planes& other) const
    {
        // Whole planes are compared, so a stray write beyond the band's 64 pixels but within the
        // 1024 bytes shows up too. The pointers are left out because they differ between any two
        // objects.
        return plane == other.plane && std::equal(flags, flags + 4, other.flags);
    }
};

constexpr unsigned int kWidth = 16;   // a multiple of 8: every converter reads the same rows
constexpr unsigned int kRows = 4;

uint32_t word(uint8_t r, uint8_t g, uint8_t b, uint8_t x)
{
    // Red sits in the lowest byte and X in the highest, so a little-endian machine stores R, G, B,
    // X. word(200, 30, 90, 0x82) is 0x825A1EC8. Widening before the shift matters: a byte of 128
    // or more shifted by 24 as int would run into the sign bit.
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(x) << 24;
}

// A band of colours, greys, white and black with the four tags; row 2 repeats row 1 and row 3
// is white with the graphics tag.
std::vector<uint32_t> plain_band(const unsigned char attributes[4])
{
    std::vector<uint32_t> band(size_t(kWidth) * kRows);
    for (unsigned int x = 0; x < kWidth; ++x) {
        // The tag changes every four pixels, so the 16 columns hold one stretch for each of the
        // four controls.
        const uint8_t tag = attributes[(x / 4) % 4];
        const uint8_t v = static_cast<uint8_t>(x * 16);
        // Column 15 gives red 240, green 15 and blue 105, so the products stay within a byte.
        band[x] = word(v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(x * 7), tag);
        // The tag belongs to the word, so where the first two tags differ the six equal colours
        // form a run of four and a run of two. From column 6 on the greys climb from 96 to 240
        // with no two neighbours alike.
        band[kWidth + x] = x < 6 ? word(200, 30, 90, tag)     // a run of six
                                 : word(v, v, v, tag);        // greys, black at the start
        band[2 * kWidth + x] = band[kWidth + x];
        // This must be the same tag that is passed to run_marked as graphicsTag, or the row would
        // not count as blank there.
        band[3 * kWidth + x] = word(255, 255, 255, attributes[1]);
    }
    return band;
}

// Marks runs of equal words as the band output does: length 1..3 in bits 2-3 of the first X
// byte, longer runs 0x10 with the length over the next word; a row of white words 0x20 only.
std::vector<uint32_t> run_marked(std::vector<uint32_t> band, uint8_t graphicsTag)
{
    // The band comes in by value, so the caller's plain copy stays unmarked for the converters
    // that take it. The tags in use, 0x00, 0x82, 0xC1 and 0xC3, leave bits 2 to 5 clear, so a mark
    // can be added with OR without changing the tag.
    const uint32_t white = word(255, 255, 255, graphicsTag);
    for (unsigned int y = 0; y < kRows; ++y) {
        uint32_t* row = band.data() + size_t(y) * kWidth;
        bool blank = true;
        for (unsigned int x = 0; x < kWidth; ++x) {
            blank = blank && row[x] == white;
        }
        // The blank test has to come before the run search: sixteen equal white words would
        // otherwise be marked as one long run.
        if (blank) {
            row[0] |= 0x20u << 24;
            continue;
        }
        for (unsigned int x = 0; x < kWidth;) {
            unsigned int n = 1;
            // Words are compared before either is marked, because marks are written only once the
            // run's length is known. A run stops at the end of its row.
            while (x + n < kWidth && row[x + n] == row[x]) {
                ++n;
            }
            // Multiplying by 4 moves a length of 1 to 3 into bits 2 and 3. In row 1 the two pixels
            // at columns 4 and 5 with tag 0x82 give 0x82 | 0x08 = 0x8A. A length of 4 would no
            // longer fit and would read as 0x10, the mark for long runs.
            if (n < 4) {
                row[x] |= (n * 4u) << 24;
            } else {
                row[x] |= 0x10u << 24;
                // The length replaces the run's second word. That loses nothing, as the word
                // equals the first one, and a run of at least four is sure to have it. Row 1
                // starts with four pixels, so word 1 becomes 4.
                row[x + 1] = n;
            }
            x += n;
        }
    }
    return band;
}

// A view of the band's own storage, not a copy: what a converter writes through it changes the
// vector, and resizing the vector makes it invalid.
unsigned char* bytes(std::vector<uint32_t>& band)
{
    return reinterpret_cast<unsigned char*>(band.data());
}

// ---- Binding in a fresh process over a root of its own ------------------------------------

constexpr const char kInfoWithoutIdentifier[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>KVLPColorManager</string>"
    "</dict></plist>\n";

// Stages a framework holding `library` (with the staged property list, or one without the
// identifier) at `folder` of a new root, switches to that root, binds, and prints the status.
// Runs in a child process: bundles found earlier in this process would otherwise answer.
[[noreturn]] void bind_in_new_root(const std::string& folder, const std::string& library,
                                   bool withIdentifier)
{
    // Copied before the root is switched, since the staged property list is still needed from the
    // old root.
    const std::string staged = KVRootMapRoot();
    const std::string root = temp_folder("kvcm-root");
    // The library folder is made in every variant, even when the framework goes elsewhere or there
    // is none, so a refusal is not due to a missing folder.
    fs::create_directories(root + kLibraries);
    if (!library.empty()) {
        const std::string bundle = root + folder + "/KVLPColorManager.framework";
        fs::create_directories(bundle + "/Resources");
        fs::copy_file(library, bundle + "/KVLPColorManager");
        if (withIdentifier) {
            fs::copy_file(staged + kLibraries + "/KVLPColorManager.framework/Resources/Info.plist",
                          bundle + "/Resources/Info.plist");
        } else {
            // One byte less than the array, so the string's closing zero does not end up in the
            // property list.
            write_file(bundle + "/Resources/Info.plist", kInfoWithoutIdentifier,
                       sizeof(kInfoWithoutIdentifier) - 1);
        }
    }
    // The variable has to be set before the reload, and both before the framework binds, so that
    // the lookup goes to the new root.
    setenv("KOLVA_ROOT", root.c_str(), 1);
    KVRootMapReload();
    CKVLPColorManagerFramework framework;
    const OSStatus status = framework.OnInitialize(nullptr);
    // EXPECT_EXIT matches its pattern against the child's standard error. The status is printed
    // and not used as the exit code, because an exit code keeps only 8 bits and -50 would arrive
    // as 206.
    std::fprintf(stderr, "binding status %d\n", int(status));
    std::fflush(stderr);
    fs::remove_all(root);
    // _Exit runs no destructors and no exit handlers, so the flush and the removal of the
    // temporary root have to be done by hand above.
    std::_Exit(0);
}

std::string staged_library()
{
    return mapped(kLibraries) + "/KVLPColorManager.framework/KVLPColorManager";
}

TEST(ColorManagerBinding, FindsTheLibraryByIdentifierAndElseInTheLibraryFolder)
{
    // The "threadsafe" style starts the test program anew for each child instead of only forking,
    // so bundles already found in the parent are not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string library = staged_library();
    ASSERT_TRUE(fs::exists(library));
    // Away from the library folder only the identifier can find it.
    EXPECT_EXIT(bind_in_new_root("/Library/Printers/KOLVA/Elsewhere", library, true),
                testing::ExitedWithCode(0), "binding status 0\n");
    // Without an identifier only the path can.
    EXPECT_EXIT(bind_in_new_root(kLibraries, library, false), testing::ExitedWithCode(0),
                "binding status 0\n");
    // Neither way works here: the list has no identifier and the framework is not in the library
    // folder.
    EXPECT_EXIT(bind_in_new_root("/Library/Printers/KOLVA/Elsewhere", library, false),
                testing::ExitedWithCode(0), "binding status -50\n");
    // An empty library name stages no framework at all, so the lookup has nothing to find.
    EXPECT_EXIT(bind_in_new_root(kLibraries, "", false), testing::ExitedWithCode(0),
                "binding status -50\n");
}

TEST(ColorManagerBinding, EveryEntryPointIsRequired)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each name is also part of a fixture's file name, as in WithoutCMOpen___.so, so a name added
    // here needs a library built to match.
    const char* const names[] = {
        "CMOpen___", "CMInitialize___", "CMEnd___", "CMClose___", "CMSetInputGamma___",
        "CMSetBrightness___", "CMSetContrast___", "CMSetSaturation___", "CMSetRedStrength___",
        "CMSetGreenStrength___", "CMSetBlueStrength___", "CMSetMediaType___",
        "CMSetHalftoneType___", "CMSetColorMatchIntent___", "CMSetTransformMethod___",
        "CMSettingEnable___", "CMGetDataVersion___", "CMGetAttributeX___", "CMGetGrayTable___",
        "CMBlockTransformRGBXtoCMYKX64___", "CMinteporatRGBXtoCMYKX___",
        "CMinteporatRGBXtoCMYKX_C___", "CMinteporatRGBXtoCMYKX_PSEUDO___", "CMSetLutOutRate___",
        "CMSettingEnableForXNbit___",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // The fixture is staged in the library folder and with the identifier, so both ways of
        // finding it are open and the refusal is put down to the one absent symbol.
        const std::string fixture = std::string(KV_CM_FIXTURE_DIR) + "/Without" + name + ".so";
        ASSERT_TRUE(fs::exists(fixture));
        EXPECT_EXIT(bind_in_new_root(kLibraries, fixture, true), testing::ExitedWithCode(0),
                    "binding status -50\n");
    }
}

TEST(ColorManagerBinding, UnboundForwardersAnswerMinus50)
{
    // OnInitialize is deliberately not called, so the forwarders hold no entry points and have to
    // answer by themselves instead of jumping through a null pointer.
    CKVLPColorManagerFramework framework;
    unsigned char attribute = 0;
    EXPECT_EQ(framework.GetAttributeX(nullptr, &attribute), -50);
    EXPECT_EQ(framework.Close(nullptr), -50);
}

// ---- The decision table -----------------------------------------------------------------

TEST(ColorManagerTable, StagedTableIsReadOpenedAndReleased)
{
    const std::vector<unsigned char> file = read_file(mapped(kTable));
    // Guards the reads below, which go up to byte 19 of the file.
    ASSERT_GT(file.size(), 32u);
    ColorJob job;
    TestColorManager manager;
    unsigned int version = 0;
    ASSERT_EQ(manager.StartUp(job.get(), &version), 0);
    // The expected version and offset come straight from the file's header, at bytes 8 and 16, so
    // the manager is checked against the table itself and not against fixed numbers.
    EXPECT_EQ(version, u32_at(file, 8));
    ASSERT_EQ(manager.BlockSize(), file.size());
    EXPECT_EQ(std::memcmp(manager.Block(), file.data(), file.size()), 0);
    EXPECT_EQ(manager.Offset(), u32_at(file, 16));
    EXPECT_EQ(manager.Table(), manager.Block() + manager.Offset()) << "points at the LUT section";
    for (unsigned int k = 0; k < 4; ++k) {
        EXPECT_NE(manager.Control(k), nullptr) << k;
    }
    EXPECT_EQ(manager.Open(), -50) << "a second open would move past the LUT section";

    // The controls are ended before Close releases the block, because they were made over that
    // table.
    EXPECT_EQ(manager.Terminate(), 0);
    for (unsigned int k = 0; k < 4; ++k) {
        EXPECT_EQ(manager.Control(k), nullptr) << k;
    }
    EXPECT_EQ(manager.Terminate(), 3) << "the library refuses controls that are gone";
    EXPECT_EQ(manager.Close(), 0);
    EXPECT_EQ(manager.Table(), nullptr);
    EXPECT_EQ(manager.BlockSize(), 0u);
    unsigned int again = 0;
    // Without a table the answer is -108 whether or not there is a place for the version.
    EXPECT_EQ(manager.GetDataVersion(&again), -108);
    EXPECT_EQ(manager.GetDataVersion(nullptr), -108);
}

TEST(ColorManagerTable, EndingWithoutTerminateReleasesEverything)
{
    // Runs clean under the address sanitizer: the destructor ends the controls and the table.
    ColorJob job;
    // Held by pointer so that reset can destroy the manager at a chosen moment, while the job it
    // was started from still exists.
    auto manager = std::make_unique<TestColorManager>();
    ASSERT_EQ(manager->StartUp(job.get()), 0);
    ASSERT_EQ(manager->SetParameter(), 0);
    manager.reset();
}

// A driver folder of our own under /tmp with one colour-table bundle.
struct TableFolder {
    std::string base = temp_folder("kvcm-table");
    ~TableFolder() { fs::remove_all(base); }
    // A null table makes the bundle folder without LUT.data, while an empty vector makes a
    // LUT.data of 0 bytes; the two are separate cases below. The path repeats the layout that
    // kTable has below the driver folder.
    void Stage(const char* bundle, const std::vector<unsigned char>* table)
    {
        const std::string folder = base + "/ColorTable/" + bundle + "/Contents/Resources";
        fs::create_directories(folder);
        if (table != nullptr) {
            write_file(folder + "/LUT.data", table->data(), table->size());
        }
    }
};

TEST(ColorManagerTable, BadTablesAndNamesAreRefused)
{
    const std::vector<unsigned char> good = read_file(mapped(kTable));
    // Makes sure that the first 4096 bytes are a true cut, and that the header fields patched and
    // copied below exist.
    ASSERT_GT(good.size(), 4096u);
    std::vector<unsigned char> pastEnd = good;   // LUT section said to start past the file
    const uint32_t beyond = static_cast<uint32_t>(good.size() + 100);
    // Overwrites the same header field that the manager's offset is read from. The rest of the
    // file stays intact, so the offset alone is what gets refused.
    std::memcpy(&pastEnd[16], &beyond, 4);
    const std::vector<unsigned char> truncated(good.begin(), good.begin() + 4096);
    const std::vector<unsigned char> empty;

    TableFolder folder;
    folder.Stage("Good.bundle", &good);
    folder.Stage("PastEnd.bundle", &pastEnd);
    folder.Stage("Truncated.bundle", &truncated);
    folder.Stage("Empty.bundle", &empty);
    folder.Stage("NoTable.bundle", nullptr);

    struct Case {
        const char* why;
        const char* bundle;   // null: the setting is missing
        OSStatus onInitialize;
        OSStatus open;
    };
    // The code tells who refused. A table that cannot be read stops OnInitialize with -50, and
    // Open then finds nothing and answers -108. A readable file with bad contents passes
    // OnInitialize and is refused with 3 by the library in Open.
    const Case cases[] = {
        {"a copy of the staged table", "Good.bundle", 0, 0},
        {"a LUT section past the end: the library checks the offsets", "PastEnd.bundle", 0, 3},
        {"a table cut short", "Truncated.bundle", 0, 3},
        {"an empty table", "Empty.bundle", -50, -108},
        {"a bundle without the table", "NoTable.bundle", -50, -108},
        {"no such bundle", "Missing.bundle", -50, -108},
        {"the setting is missing", nullptr, -50, -108},
        {"a name that climbs out of the colour-table folder", "../Good.bundle", -50, -108},
        {"a name with a folder in it", "x/../Good.bundle", -50, -108},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<StringKey> strings = {{"KVIJDriverBasePath", folder.base.c_str()}};
        std::vector<const char*> removed;
        if (c.bundle != nullptr) {
            strings.push_back({"LUTBundleName", c.bundle});
        } else {
            // Leaving the name out of strings is not enough, because color_setting puts the staged
            // bundle's name in by default.
            removed.push_back("LUTBundleName");
        }
        ColorJob job({}, strings, removed);
        TestColorManager manager;
        EXPECT_EQ(manager.OnInitialize(job.get()), c.onInitialize);
        // Open is called even when OnInitialize has failed, to show that it refuses by itself and
        // does not depend on the caller stopping.
        EXPECT_EQ(manager.Open(), c.open);
        if (c.open != 0) {
            EXPECT_EQ(manager.Initialize(), -108) << "no controls over a table that is not open";
        }
    }
    TestColorManager manager;
    EXPECT_EQ(manager.OnInitialize(nullptr), -108);
}

// ---- The four controls from the print settings ------------------------------------------

struct SetupCase {
    const char* why;
    std::vector<IntKey> settings;
    std::vector<long> intent;     // controls 0 image, 1 graphics, 2 text, 3 line art
    std::vector<long> halftone;
    // One value for all, since the media type does not vary between the four controls.
    long media;
};

const std::vector<SetupCase>& setup_cases()
{
    // Each case names only what differs from color_setting's defaults, so screen 2 and media 0
    // hold unless a row says otherwise. Changing those defaults would change what these rows test.
    static const std::vector<SetupCase> cases = {
        {"monochrome: grey intents whatever the colour management",
         {{"ColorID", 0}, {"ColorManagement", 2}}, {0x81, 0x81, 0x81, 0x81}, {4, 4, 4, 4}, 0},
        {"colour, colour management 0", {{"ColorManagement", 0}}, {0, 4, 1, 1}, {4, 4, 4, 4}, 0},
        {"colour management 4", {{"ColorManagement", 4}}, {0, 1, 1, 1}, {4, 4, 4, 4}, 0},
        {"colour management 2", {{"ColorManagement", 2}}, {0, 0, 0, 0}, {4, 4, 4, 4}, 0},
        {"other colour management values take row 0", {{"ColorManagement", 1}}, {0, 4, 1, 1},
         {4, 4, 4, 4}, 0},
        {"screen 3", {{"ScreenType", 3}}, {0, 4, 1, 1}, {5, 5, 5, 5}, 0},
        {"screen 5", {{"ScreenType", 5}}, {0, 4, 1, 1}, {4, 4, 5, 5}, 0},
        {"screen 6", {{"ScreenType", 6}}, {0, 4, 1, 1}, {4, 5, 5, 5}, 0},
        {"screen 7 behaves as 2", {{"ScreenType", 7}}, {0, 4, 1, 1}, {4, 4, 4, 4}, 0},
        {"media 81 is coated", {{"MediaID", 81}}, {0, 4, 1, 1}, {4, 4, 4, 4}, 1},
        {"media 5 is coated", {{"MediaID", 5}}, {0, 4, 1, 1}, {4, 4, 4, 4}, 1},
        {"media 80 is plain", {{"MediaID", 80}}, {0, 4, 1, 1}, {4, 4, 4, 4}, 0},
    };
    return cases;
}

TEST(ColorManagerSetup, IntentsHalftonesAndMediaFromTheSettings)
{
    for (const SetupCase& c : setup_cases()) {
        SCOPED_TRACE(c.why);
        ColorJob job(c.settings);
        RecordedManager m;
        ASSERT_EQ(m.Start(job.get()), 0);
        ASSERT_EQ(m.manager.SetParameter(), 0);
        EXPECT_EQ(m.record->Values("Intent"), c.intent);
        EXPECT_EQ(m.record->Values("Halftone"), c.halftone);
        // Round brackets make four copies of the media value; braces would make a vector of the
        // two numbers 4 and media.
        EXPECT_EQ(m.record->Values("Media"), std::vector<long>(4, c.media));
    }
}

TEST(ColorManagerSetup, ToneSettingsInTheirOrderOnEveryControl)
{
    ColorJob job({{"Brightness", 5}, {"Contrast", -5}, {"Saturation", 7}, {"Cyan", 10},
                  {"Magenta", -20}, {"Yellow", 30}, {"HalftoneGamma", 220}});
    RecordedManager m;
    ASSERT_EQ(m.Start(job.get()), 0);
    ASSERT_EQ(m.manager.SetParameter(), 0);
    // Twelve setters on four controls and one enabling call make 49 calls, which fold to these 13
    // names only if each setter runs over all controls before the next begins. Going control by
    // control would leave 49 entries.
    const std::vector<std::string> order = {"Intent", "Halftone", "Media", "Brightness",
                                            "Contrast", "Saturation", "Red", "Green", "Blue",
                                            "Gamma", "Transform", "Rate", "Enable"};
    EXPECT_EQ(m.record->order, order);
    EXPECT_EQ(m.record->Values("Brightness"), std::vector<long>(4, 5));
    EXPECT_EQ(m.record->Values("Contrast"), std::vector<long>(4, -5));
    EXPECT_EQ(m.record->Values("Saturation"), std::vector<long>(4, 7));
    EXPECT_EQ(m.record->Values("Red"), std::vector<long>(4, -10)) << "more cyan, less red";
    EXPECT_EQ(m.record->Values("Green"), std::vector<long>(4, 20));
    EXPECT_EQ(m.record->Values("Blue"), std::vector<long>(4, -30));
    EXPECT_EQ(m.record->Values("Gamma"), std::vector<long>(4, 220));
    EXPECT_EQ(m.record->Values("Transform"), std::vector<long>(4, 0));
    EXPECT_EQ(m.record->Values("Rate"), std::vector<long>(4, 100));
    // By index this is text, graphics, image, line art.
    EXPECT_EQ(m.record->enableOrder, (std::vector<int>{2, 1, 0, 3}));
}

TEST(ColorManagerSetup, AttributesOfTheEnabledControlsFromTheLibrary)
{
    ColorJob job({{"ColorManagement", 0}, {"ScreenType", 5}});
    TestColorManager manager;
    ASSERT_EQ(manager.StartUp(job.get()), 0);
    ASSERT_EQ(manager.SetParameter(), 0);
    const unsigned char want[4] = {0x00, 0x82, 0xC1, 0xC3};
    for (unsigned int k = 0; k < 4; ++k) {
        // Starts at a value that none of the expected bytes has, so a call that reports success
        // without writing would fail the comparison.
        unsigned char attribute = 0xFF;
        EXPECT_EQ(manager.GetAttributeX(k, &attribute), 0);
        EXPECT_EQ(attribute, want[k]) << "control " << k;
        // The byte the grey converter reads in place is the same one.
        EXPECT_EQ(reinterpret_cast<const unsigned char*>(
                      manager.Control(k))[kCMControlAttributeByteOffset],
                  want[k]);
    }
    unsigned char attribute = 0;
    // An index past the last control is answered with -50, a missing place for the result with
    // -108.
    EXPECT_EQ(manager.GetAttributeX(4, &attribute), -50);
    EXPECT_EQ(manager.GetAttributeX(0, nullptr), -108);
}

struct FailureCase {
    const char* why;
    std::vector<IntKey> settings;
    std::vector<const char*> removed;
    // Expected from SetParameter and again from each converter called after it.
    OSStatus want;
    const char* lastStep;   // the last setter called, null for none
};

TEST(ColorManagerSetup, FirstFailureEndsTheSetUpAndTheConvertersRefuseUntilItSucceeds)
{
    // A missing setting gives -50 before its setter is called, so the last step is the one before
    // it: without cyan the record ends at "Saturation". A value that the library refuses gives 3,
    // and the last step is the refused setter itself.
    const std::vector<FailureCase> cases = {
        {"a colour job needs its halftone intent", {}, {"HalftoneIntent"}, -50, nullptr},
        {"no screen", {}, {"ScreenType"}, -50, "Intent"},
        {"brightness out of the library's range", {{"Brightness", 51}}, {}, 3, "Brightness"},
        {"no cyan", {}, {"Cyan"}, -50, "Saturation"},
        {"no gamma", {}, {"HalftoneGamma"}, -50, "Blue"},
        {"gamma 0", {{"HalftoneGamma", 0}}, {}, 3, "Gamma"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.why);
        ColorJob job(c.settings, {}, c.removed);
        RecordedManager m;
        ASSERT_EQ(m.Start(job.get()), 0);
        EXPECT_EQ(m.manager.SetParameter(), c.want);
        if (c.lastStep == nullptr) {
            EXPECT_TRUE(m.record->order.empty());
        } else {
            ASSERT_FALSE(m.record->order.empty());
            EXPECT_EQ(m.record->order.back(), c.lastStep);
        }
        // A refusal from the library comes on control 0, so one recorded call, not four, proves
        // that the loop stopped.
        if (c.want == 3) {
            EXPECT_EQ(m.record->calls[c.lastStep].size(), 1u) << "stops at the first control";
        }
        std::vector<uint32_t> band(size_t(kWidth) * kRows, word(255, 255, 255, 0x82));
        Planes planes;
        // The manager keeps the set-up's status and each converter returns it before touching the
        // planes, so a caller who ignored the failure still gets the original code.
        EXPECT_EQ(m.manager.InterpolateRGBXtoCMYKX_C(1, kRows, kWidth, bytes(band),
                                                     planes.pointer, planes.flags),
                  c.want);
        EXPECT_EQ(m.manager.BlockTransformRGBXtoCMYKX64(kRows, kWidth, bytes(band),
                                                        planes.pointer, planes.flags),
                  c.want);
        EXPECT_EQ(m.manager.InterpolateCMYKX_PSEUDO(3, kRows, kWidth, bytes(band),
                                                    planes.pointer, planes.flags),
                  c.want);
        EXPECT_EQ(m.manager.InterpolateRGBXtoCMYKX(0, kRows, kWidth, bytes(band),
                                                   planes.pointer, planes.flags),
                  c.want);
        EXPECT_EQ(planes, Planes()) << "nothing written";
    }

    // Converting before any set-up is refused too; a later set-up that succeeds clears it.
    ColorJob job;
    TestColorManager manager;
    ASSERT_EQ(manager.StartUp(job.get()), 0);
    std::vector<uint32_t> band(size_t(kWidth) * kRows, word(255, 255, 255, 0x82));
    // Marks the first word of each row as blank, in the form run_marked produces: 0x82 | 0x20 =
    // 0xA2. The conversion test likewise gives this converter marked bands.
    band[0] |= 0x20u << 24, band[kWidth] |= 0x20u << 24, band[2 * kWidth] |= 0x20u << 24,
        band[3 * kWidth] |= 0x20u << 24;
    Planes planes;
    EXPECT_EQ(manager.InterpolateRGBXtoCMYKX_C(1, kRows, kWidth, bytes(band), planes.pointer,
                                               planes.flags),
              -50);
    // The same manager and band are used again, so the successful set-up is all that changes the
    // answer from -50 to 0.
    ASSERT_EQ(manager.SetParameter(), 0);
    EXPECT_EQ(manager.InterpolateRGBXtoCMYKX_C(1, kRows, kWidth, bytes(band), planes.pointer,
                                               planes.flags),
              0);
}

// ---- Conversion through the manager equals the library's own ----------------------------

TEST(ColorManagerConversion, BandsEqualTheLibrarysConvertersCalledDirectly)
{
    // The six tone values all differ and have both signs, so a swapped setting or a lost minus
    // sign gives the controls other values than Configure does.
    const int brightness = 4, contrast = -3, saturation = 6, cyan = 5, magenta = -7, yellow = 2;
    const unsigned int gamma = 200;
    ColorJob job({{"ColorManagement", 0}, {"ScreenType", 5}, {"MediaID", 81},
                  {"Brightness", brightness}, {"Contrast", contrast}, {"Saturation", saturation},
                  {"Cyan", cyan}, {"Magenta", magenta}, {"Yellow", yellow},
                  {"HalftoneGamma", int32_t(gamma)}});
    TestColorManager manager;
    ASSERT_EQ(manager.StartUp(job.get()), 0);
    ASSERT_EQ(manager.SetParameter(), 0);
    DirectLibrary direct;
    direct.Configure(brightness, contrast, saturation, cyan, magenta, yellow, gamma);
    // A failed ASSERT inside Configure returns only from there. Without this check the test would
    // go on with controls that are missing or half configured.
    ASSERT_FALSE(testing::Test::HasFatalFailure());

    unsigned char attributes[4] = {};
    for (unsigned int k = 0; k < 4; ++k) {
        // The band is tagged with the attributes that the manager itself reports, so its pixels
        // carry the tags of the controls under test.
        ASSERT_EQ(manager.GetAttributeX(k, &attributes[k]), 0);
    }
    const std::vector<uint32_t> plain = plain_band(attributes);
    // The _C and block converters are given the run-marked band, the plain converter the unmarked
    // one.
    const std::vector<uint32_t> marked = run_marked(plain, attributes[1]);

    auto convert_C = direct.Get<DirectLibrary::ConvertProc>("CMinteporatRGBXtoCMYKX_C___");
    auto convert = direct.Get<DirectLibrary::ConvertProc>("CMinteporatRGBXtoCMYKX___");
    auto block = direct.Get<DirectLibrary::BlockProc>("CMBlockTransformRGBXtoCMYKX64___");
    auto pseudo = direct.Get<DirectLibrary::PseudoProc>("CMinteporatRGBXtoCMYKX_PSEUDO___");
    auto attribute_of = direct.Get<DirectLibrary::AttributeProc>("CMGetAttributeX___");

    for (unsigned int k = 0; k < 4; ++k) {
        SCOPED_TRACE("control " + std::to_string(k));
        // Each side gets its own copy, because the converters take a writable pointer and one call
        // must not affect the input of the other.
        std::vector<uint32_t> a = marked, b = marked;
        Planes viaManager, viaLibrary;
        ASSERT_EQ(manager.InterpolateRGBXtoCMYKX_C(k, kRows, kWidth, bytes(a),
                                                   viaManager.pointer, viaManager.flags),
                  0);
        ASSERT_EQ(convert_C(direct.control[k], kRows, kWidth, b.data(), viaLibrary.pointer,
                            viaLibrary.flags),
                  0u);
        EXPECT_TRUE(viaManager == viaLibrary);
        // Equal planes alone would also pass if both sides had written nothing; this makes sure
        // that there is ink to compare.
        EXPECT_NE(viaManager.flags[2], -1) << "the band holds cyan";

        std::vector<uint32_t> c = plain, d = plain;
        Planes plainManager, plainLibrary;
        ASSERT_EQ(manager.InterpolateRGBXtoCMYKX(k, kRows, kWidth, bytes(c), plainManager.pointer,
                                                 plainManager.flags),
                  0);
        ASSERT_EQ(convert(direct.control[k], kRows, kWidth, d.data(), plainLibrary.pointer,
                          plainLibrary.flags),
                  0u);
        EXPECT_TRUE(plainManager == plainLibrary);

        unsigned char tag = 0;
        ASSERT_EQ(attribute_of(direct.control[k], &tag), 0u);
        EXPECT_EQ(tag, attributes[k]);
        std::vector<unsigned char> grey(size_t(kWidth) * kRows);
        for (size_t i = 0; i < grey.size(); ++i) {
            // One byte per pixel here, not four. The products wrap at 256: pixel 51 gives 255 and
            // pixel 52 gives 4.
            grey[i] = static_cast<unsigned char>(i * 5);
        }
        std::vector<unsigned char> greyCopy = grey;
        Planes greyManager, greyLibrary;
        ASSERT_EQ(manager.InterpolateCMYKX_PSEUDO(k, kRows, kWidth, grey.data(),
                                                  greyManager.pointer, greyManager.flags),
                  0);
        // The grey converter takes no control, only bit 0 of its tag. The manager has to fetch
        // that bit from control k: 0 for tags 0x00 and 0x82, 1 for 0xC1 and 0xC3.
        ASSERT_EQ(pseudo(kRows, kWidth, greyCopy.data(), greyLibrary.pointer, tag & 1,
                         greyLibrary.flags),
                  0u);
        EXPECT_TRUE(greyManager == greyLibrary);
        EXPECT_EQ(greyManager.plane[4][0], tag & 1) << "X is bit 0 of the control's tag";
    }

    std::vector<uint32_t> a = marked, b = marked;
    Planes viaManager, viaLibrary;
    ASSERT_EQ(manager.BlockTransformRGBXtoCMYKX64(kRows, kWidth, bytes(a), viaManager.pointer,
                                                  viaManager.flags),
              0);
    // The block converter takes all four controls at once, so it runs once outside the loop. Here
    // they go in as 0, 1, 2, 3, unlike the order used for enabling.
    ASSERT_EQ(block(direct.control[0], direct.control[1], direct.control[2], direct.control[3],
                    kRows, kWidth, b.data(), viaLibrary.pointer, viaLibrary.flags),
              0u);
    EXPECT_TRUE(viaManager == viaLibrary);
}

TEST(ColorManagerConversion, ArgumentsThatNeverReachTheLibrary)
{
    ColorJob job;
    TestColorManager manager;
    ASSERT_EQ(manager.StartUp(job.get()), 0);
    // The set-up has to succeed first, otherwise the converters would return its stored status and
    // the refusals below would say nothing about the arguments.
    ASSERT_EQ(manager.SetParameter(), 0);
    Planes planes;
    std::vector<uint32_t> band(size_t(kWidth) * kRows, word(255, 255, 255, 0x82));
    EXPECT_EQ(manager.InterpolateRGBXtoCMYKX_C(0, kRows, kWidth, nullptr, planes.pointer,
                                               planes.flags),
              -108);
    EXPECT_EQ(manager.BlockTransformRGBXtoCMYKX64(kRows, kWidth, nullptr, planes.pointer,
                                                  planes.flags),
              -108);
    EXPECT_EQ(manager.InterpolateCMYKX_PSEUDO(0, kRows, kWidth, nullptr, planes.pointer,
                                              planes.flags),
              -108);
    EXPECT_EQ(manager.InterpolateRGBXtoCMYKX(0, kRows, kWidth, nullptr, planes.pointer,
                                             planes.flags),
              -108);
    EXPECT_EQ(manager.InterpolateRGBXtoCMYKX_C(4, kRows, kWidth, bytes(band), planes.pointer,
                                               planes.flags),
              -50)
        << "there are four controls";
    EXPECT_EQ(manager.InterpolateCMYKX_PSEUDO(4, kRows, kWidth, bytes(band), planes.pointer,
                                              planes.flags),
              -50);
    // 0x80000000 is 2147483648, one more than a 32-bit int can hold, and would turn negative in
    // the library. The band has only four rows, so the count must be refused before any pixel is
    // read.
    EXPECT_EQ(manager.InterpolateRGBXtoCMYKX_C(0, 0x80000000u, kWidth, bytes(band),
                                               planes.pointer, planes.flags),
              -50)
        << "the library counts rows as int";
    // After all the refusals together the planes are still zero and the flags still at their start
    // value.
    EXPECT_EQ(planes, Planes());
}

}  // namespace
