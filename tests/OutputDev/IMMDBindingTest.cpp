// The rendering-library binding and the IMMD manager: every name of the staged library binds,
// missing libraries and names fail with the lines and codes of the binder, optional entries
// answer for themselves, tracing changes nothing, and the job record is laid out as the library
// reads it.
#include "CPTKPCancelManager.h"
#include "CPTKPDataManager.h"
#include "CPTKPIMMDManager.h"
#include "JobTestSupport.h"
#include "KVRootMap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Joined to a root by plain concatenation, hence the leading slash; with an empty root it is an
// absolute path of the running system.
constexpr const char kLibraries[] = "/Library/Printers/KOLVA/InkjetPrinter2/Libraries";

// A temporary root whose driver library folder holds the given library (or none).
class FixtureRoot {
public:
    // Builds the whole root before switching to it, so an access object bound afterwards looks
    // only at this folder. A null library leaves the driver folder empty, which stands for a
    // missing installation.
    explicit FixtureRoot(const char* library)
    {
        // The name has to be a writable array, because mkdtemp replaces the six X characters in
        // place.
        char pattern[] = "/tmp/kvimmd-XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        mRoot = pattern;
        // Copied into a string before setenv below, which may invalidate the pointer getenv
        // returned. An unset variable is kept as an empty string.
        mSaved = getenv("KOLVA_ROOT") ? getenv("KOLVA_ROOT") : "";
        const std::string folder = mRoot + kLibraries;
        fs::create_directories(folder);
        if (library != nullptr) {
            const std::string bundle = folder + "/KQPPageS04.framework";
            fs::create_directories(bundle + "/Resources");
            fs::copy_file(library, bundle + "/KQPPageS04");
            // The property list comes from the staged bundle under the previous root, so that root
            // has to hold one; without it copy_file throws and the fixture is not built.
            fs::copy_file(mSaved + kLibraries + "/KQPPageS04.framework/Resources/Info.plist",
                          bundle + "/Resources/Info.plist");
        }
        // The variable is set before the reload, so that the reload can see the new root.
        setenv("KOLVA_ROOT", mRoot.c_str(), 1);
        KVRootMapReload();
    }
    // The old root is back in force before the folder is deleted. Objects declared after the
    // fixture in a test are destroyed before it, so they are gone by the time their library file
    // is removed.
    ~FixtureRoot()
    {
        setenv("KOLVA_ROOT", mSaved.c_str(), 1);
        KVRootMapReload();
        fs::remove_all(mRoot);
    }

private:
    std::string mRoot;
    std::string mSaved;
};

// Switches tracing on from inside a subclass, setting both the flag and the log mode, so that one
// object can be compared with itself before and after.
class TracedAccess : public CIMMDAccess {
public:
    void SetTrace(uint8_t on)
    {
        mTrace = on;
        setAccessLogMode(on);
    }
};

// The braces set every field to zero, so first is the only one that differs from an empty record.
ImmdInfoParam Info()
{
    ImmdInfoParam info{};
    info.first = 1;
    return info;
}

TEST(IMMDBinding, BindsEveryNameOfTheStagedLibrary)
{
    CIMMDAccess access;
    ImmdInfoParam info = Info();
    testing::internal::CaptureStderr();
    // The third argument chooses the back end: 1 gives printer mode 3 here, and 0 gives mode 2 in
    // the test of the other back end.
    EXPECT_EQ(access.InitializeParamter(nullptr, 1, 1, 0, &info), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(access.getPrinterMode(), 3u);
    const SIMMDEntryTable& entries = access.GetEntries();
    EXPECT_NE(entries.Init, nullptr);
    EXPECT_NE(entries.GetPageInfo, nullptr);
    EXPECT_NE(entries.GetPageInfoPlain, nullptr);
    EXPECT_NE(entries.ColorAttributeEx, nullptr);
    EXPECT_NE(access.getIMMDSetBandLayerExProc(), nullptr);
    EXPECT_EQ(entries.SetJpegCondition, nullptr) << "looked up only for the other back end";
}

TEST(IMMDBinding, MissingLibraryWritesItsThreeDebugLines)
{
    FixtureRoot root(nullptr);
    CIMMDAccess access;
    ImmdInfoParam info = Info();
    testing::internal::CaptureStderr();
    // A missing library and a missing required name share the code -2802, so the debug lines are
    // what tells them apart. The failed load does not end the attempt at once: the first name,
    // IMMDInit, is still looked up and reported.
    EXPECT_EQ(access.InitializeParamter(nullptr, 1, 1, 0, &info), -2802);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DEBUG: loadIMMDLibrary error\n"
              "DEBUG: CFBundleGetFunctionPointerForName(IMMDInit) error\n"
              "DEBUG: loadIMMDFunction error\n");
}

TEST(IMMDBinding, TheOtherBackEndIsLookedForUnderItsOwnName)
{
    FixtureRoot root(KV_IMMD_FIXTURE_Complete);  // only KQPPageS04.framework is there
    CIMMDAccess access;
    ImmdInfoParam info = Info();
    testing::internal::CaptureStderr();
    EXPECT_EQ(access.InitializeParamter(nullptr, 1, 0, 0, &info), -2802);
    // The mode is already set to 2 although loading failed, so it tells which back end was asked
    // for, not whether one is bound.
    EXPECT_EQ(access.getPrinterMode(), 2u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("DEBUG: loadIMMDLibrary error"),
              std::string::npos);
}

TEST(IMMDBinding, OptionalEntriesMayBeMissing)
{
    FixtureRoot root(KV_IMMD_FIXTURE_NoOptional);
    CIMMDAccess access;
    ImmdInfoParam info = Info();
    testing::internal::CaptureStderr();
    EXPECT_EQ(access.InitializeParamter(nullptr, 1, 1, 0, &info), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(access.GetEntries().ColorAttributeEx, nullptr);
    // Each wrapper has its own answer for an absent entry: 0xFFFF here, but 0 for the two
    // band-layer calls below. The 0 reads like success, so the null pointer from the getter is
    // what shows the absence.
    EXPECT_EQ(access.IMMD_ColorAttributeEx(1, 2, 3, 4, 7), 0xFFFF);
    EXPECT_EQ(access.IMMD_SetBandLayer(nullptr, nullptr, 0, 0, 7), 0);
    EXPECT_EQ(access.IMMD_SetBandLayerEx(nullptr, nullptr, 0, 0, 7, 1, 2), 0);
    EXPECT_EQ(access.getIMMDSetBandLayerExProc(), nullptr);
}

TEST(IMMDBinding, TheFirstMissingRequiredNameIsNamed)
{
    FixtureRoot root(KV_IMMD_FIXTURE_NoFill);
    CIMMDAccess access;
    ImmdInfoParam info = Info();
    testing::internal::CaptureStderr();
    EXPECT_EQ(access.InitializeParamter(nullptr, 1, 1, 0, &info), -2802);
    const std::string lines = testing::internal::GetCapturedStderr();
    // The full text is compared, so a lookup that went on past IMMDFill would fail here with a
    // further line for IMMDGradientFill.
    EXPECT_EQ(lines,
              "DEBUG: CFBundleGetFunctionPointerForName(IMMDFill) error\n"
              "DEBUG: loadIMMDFunction error\n")
        << "IMMDGradientFill is missing too, but comes later";
    // A failed initialisation leaves the table partly filled, so a non-null slot is no proof that
    // the binding succeeded.
    EXPECT_NE(access.GetEntries().Stroke, nullptr) << "slots bound before it keep their entries";
    EXPECT_EQ(access.GetEntries().PutImage, nullptr) << "nothing after it is looked up";
}

TEST(IMMDBinding, TracingChangesNoResult)
{
    FixtureRoot root(KV_IMMD_FIXTURE_Complete);
    TracedAccess access;
    ImmdInfoParam info = Info();
    ASSERT_EQ(access.InitializeParamter(nullptr, 1, 1, 0, &info), 0);
    // The untraced result is the reference for the same call repeated with tracing on.
    const uint16_t plain = access.IMMD_ColorAttributeEx(1, 2, 3, 4, 7);
    EXPECT_EQ(plain, 110);
    access.SetTrace(1);
    EXPECT_EQ(access.IMMD_ColorAttributeEx(1, 2, 3, 4, 7), plain);
    // The trace text carries the result in decimal, the same 110 the caller gets.
    EXPECT_STREQ(access.GetLastCall(), "<++ IMMDColorAttributeEx() err = 110\n\n");
    EXPECT_EQ(access.IMMD_PushClip(7), 0);
    EXPECT_EQ(access.IMMD_PushClip(7), 0);
    EXPECT_EQ(access.IMMD_PopClip(7), 0);
    // Two pushes and one pop leave 2 - 1 = 1; clearing then drops the depth to 0 whatever it was.
    EXPECT_EQ(access.GetClipDepth(), 1);
    EXPECT_EQ(access.IMMD_ClearClip(7), 0);
    EXPECT_EQ(access.GetClipDepth(), 0);
}

struct CapabilityCase {
    int32_t color, h, v, lineAsGraphic;
    unsigned int want;
};
// The rows share the base word 0x106B7F. Colour at 600 x 600 adds 0x200000, giving 0x306B7F;
// colour at 600 x 300 does not, so both resolutions count. A lineAsGraphic of 0 adds 0x80000,
// independently of the rest.
constexpr CapabilityCase kCapabilityCases[] = {
    {1, 600, 600, 0, 0x306B7F | 0x80000},
    {0, 600, 600, 1, 0x106B7F},
    {1, 600, 300, 1, 0x106B7F},
    {1, 600, 600, 1, 0x306B7F},
    {0, 300, 300, 0, 0x106B7F | 0x80000},
};

TEST(IMMDManager, CapabilityWordFollowsColourResolutionAndLineArt)
{
    for (const CapabilityCase& c : kCapabilityCases) {
        SCOPED_TRACE(testing::Message() << c.color << " " << c.h << "x" << c.v << " "
                                        << c.lineAsGraphic);
        // Declared before the managers, so the settings outlive both. Everything is rebuilt for
        // each row, and no word can carry over from the row before.
        job_test::Held setting(job_test::MakeSetting({{"ColorID", c.color},
                                                      {"InputResolutionH", c.h},
                                                      {"InputResolutionV", c.v},
                                                      {"LineAsGraphic", c.lineAsGraphic}}));
        CPTKPDataManager data;
        ASSERT_EQ(data.InitializeForTesting(setting.dict(), 1), 0);
        CPTKPIMMDManager immd;
        ASSERT_EQ(immd.OnInitialize(&data, nullptr, nullptr, nullptr), 0);
        unsigned int flags = 0;
        ASSERT_EQ(immd.GetKQPPageS04Capabilities(&flags), 0);
        EXPECT_EQ(flags, c.want);
    }
}

unsigned int IgnoreBand(unsigned short, unsigned short, unsigned char*, unsigned int,
                        unsigned long, IMMDRect*)
{
    return 0;
}

TEST(IMMDManager, JobRecordLayoutAndTheContextCell)
{
    job_test::Held setting(job_test::MakeSetting({{"InputResolutionH", 600},
                                                  {"LineAsGraphic", 1},
                                                  {"ColorID", 0}}));
    CPTKPDataManager data;
    ASSERT_EQ(data.InitializeForTesting(setting.dict(), 1), 0);
    CPTKPIMMDManager immd;
    ASSERT_EQ(immd.OnInitialize(&data, nullptr, nullptr, nullptr), 0);
    // Made-up addresses that the test compares but never dereferences; they need only be non-null
    // and different.
    auto* deviceA = reinterpret_cast<COutputDev*>(0x1000);
    auto* deviceB = reinterpret_cast<COutputDev*>(0x2000);
    EXPECT_EQ(immd.SetOutputDev(nullptr), -108);
    ASSERT_EQ(immd.SetOutputDev(deviceA), 0);

    JobInfo job;
    // Filled with a non-zero pattern first, so that a byte GetJobInfo leaves unwritten shows up as
    // 0xEE in the zero check below.
    std::memset(&job, 0xEE, sizeof job);
    ASSERT_EQ(immd.GetJobInfo(IgnoreBand, &job), 0);
    // A raw copy reaches the reserved bytes and padding that have no field to name.
    uint8_t bytes[80];
    std::memcpy(bytes, &job, sizeof bytes);
    EXPECT_EQ(job.outputProc, &IgnoreBand);
    EXPECT_EQ(job.printMode, 3u);
    EXPECT_EQ(job.capabilities, 0x106B7Fu);
    EXPECT_EQ(job.resolution, 600);
    // Bytes 32 to 39 carry the job's cancel flag to the library; the rest is zero.
    EXPECT_EQ(job.cancelFlag, reinterpret_cast<const volatile uint8_t*>(&gIsAbort));
    // Checks bytes 26 to 31 and 40 to 79, leaving out the eight of the cancel flag pointer.
    for (int i = 26; i < 80; ++i) {
        if (i < 32 || i >= 40) {
            ASSERT_EQ(bytes[i], 0) << "byte " << i;
        }
    }
    // The record holds the address of a cell that holds the device, one step more than a device
    // pointer. The same cell is read again after the second record is built, so its address has to
    // stay valid between records.
    auto* cell = reinterpret_cast<COutputDev**>(job.outputContext);
    EXPECT_EQ(*cell, deviceA);
    ASSERT_EQ(immd.SetOutputDev(deviceB), 0);
    EXPECT_EQ(*cell, deviceA) << "the cell changes only when the next record is built";
    ASSERT_EQ(immd.GetJobInfo(IgnoreBand, &job), 0);
    EXPECT_EQ(*cell, deviceB);

    // This test hub has no page size: the library refuses the page and no context opens.
    EXPECT_EQ(immd.Init(IgnoreBand), -50);
    EXPECT_EQ(immd.GetContext(), 0u);
    // Ending is accepted even though no context was ever opened.
    EXPECT_EQ(immd.End(), 0);
}

TEST(IMMDManager, AnotherBackEndOpensNoContext)
{
    job_test::Held setting(job_test::MakeSetting({{"CommandType", 5}, {"LineAsGraphic", 1}}));
    CPTKPDataManager data;
    ASSERT_EQ(data.InitializeForTesting(setting.dict(), 1), 0);
    CPTKPIMMDManager immd;
    testing::internal::CaptureStderr();
    EXPECT_EQ(immd.OnInitialize(&data, nullptr, nullptr, nullptr), -2802)
        << "no alternative back end is installed";
    // The capture has to be closed before another can start; the text itself does not matter here.
    testing::internal::GetCapturedStderr();
    // The back end, when it is there, gets the page device's capability word.
    unsigned int flags = 0, own = 0;
    // The capability calls still answer after the failed initialisation. Their status is checked
    // because both words start at 0 and would compare equal if neither call wrote anything.
    EXPECT_EQ(immd.GetCapabilities(&flags), 0);
    EXPECT_EQ(immd.GetKQPPageS04Capabilities(&own), 0);
    EXPECT_EQ(flags, own);
    EXPECT_EQ(immd.End(), 0);
}

}  // namespace
