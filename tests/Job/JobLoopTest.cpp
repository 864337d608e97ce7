// The job, copy and slot loop over recording devices: the calls each device receives, copies,
// dummy and blank slots, the output-device choice and cancellation by SIGTERM.
#include "CException.h"
#include "CPDFConverter.h"
#include "CPTKPCancelManager.h"
#include "CPTKPCopyInfoManager.h"
#include "CPTKPDataManager.h"
#include "CPTKPProxyManager.h"
#include "CSettingManager.h"
#include "JobPdfFixture.h"
#include "JobTestSupport.h"
#include "OutputDev/CPTKPIMMDManager.h"
#include "OutputDev/TwoPass.h"

#include "COutputDev.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

using job_test::Held;
using job_test::MakeSetting;

namespace {

// Runs whole jobs through CPDFConverter::RunJob with a device that notes each call instead of
// printing. The fixture's Run builds the managers for one job; for each copy the loop gets a
// device from make_recording_device, the device appends to gCalls, and the test compares that list
// with the order it expects. The other globals plant a failure or a SIGTERM at a chosen page,
// which makes cancellation arrive at a known point. They outlive a test, so SetUp resets them.
std::vector<std::string> gCalls;
int gSignalAtPage = 0;         // the device raises SIGTERM when this page starts
int gFailEndOfPage = 0;        // the device's page end throws this status on every page
int gSignalAtPreScan = 0;      // the pre-scan record raises it when this page is pre-scanned
// Counts runs of the cancel action, so that a cancelled job which reports twice, or not at all, is
// noticed.
int gCancelActions = 0;

class RecordingDevice : public COutputDev {
public:
    explicit RecordingDevice(int copy) { gCalls.push_back("make " + std::to_string(copy)); }
    // The destructor is logged as well, which lets the tests prove that the loop deletes the
    // device of each copy, also after a failure.
    ~RecordingDevice() override { gCalls.push_back("delete"); }
    bool upsideDown() override { return false; }
    bool useDrawChar() override { return false; }
    bool interpretType3Chars() override { return false; }
    void startCopy() override { gCalls.push_back("startCopy"); }
    void endCopy() override { gCalls.push_back("endCopy"); }
    void physicalStartPage(long page, CGRect) override
    {
        gCalls.push_back("start " + std::to_string(page));
        // The signal is raised after the call is noted, and raise returns only when the handler
        // has run. The job is therefore already cancelled while this page is still being drawn.
        if (page == gSignalAtPage) {
            std::raise(SIGTERM);
        }
    }
    void physicalEndPage() override { gCalls.push_back("end"); }
    void PostProcess() override { gCalls.push_back("post"); }
    void endPage() override
    {
        gCalls.push_back("endPage");
        if (gFailEndOfPage != 0) {
            // Thrown after the call is noted, so "endPage" is in the list even for the page that
            // fails.
            CException::Throw(gFailEndOfPage);
        }
    }
};

// Stands in for the job's pre-scan record to raise SIGTERM in the middle of a scan. The base
// initialisation runs first, so the page is set up as usual before the signal arrives.
class SignallingRecord : public TwoPass {
public:
    explicit SignallingRecord(CPTKPDataManager* data) : TwoPass(data) {}
    void TwoPassParamInit(int page) override
    {
        TwoPass::TwoPassParamInit(page);
        if (page == gSignalAtPreScan) {
            std::raise(SIGTERM);
        }
        setOPCount();   // the page draws something
    }
};

COutputDev* make_recording_device(_PDFConverterContext* context)
{
    // The cast tells whether the record was already exchanged, so a later copy of the same job
    // keeps the one it has. The old record is deleted before its pointer is overwritten.
    if (gSignalAtPreScan != 0 && dynamic_cast<SignallingRecord*>(context->record) == nullptr) {
        delete context->record;
        context->record = new SignallingRecord(context->dataManager);
    }
    // Read anew for each device, so the list shows which setting was in force for that copy. A key
    // that cannot be read would show as "direction -1".
    int32_t direction = -1;
    (void)context->dataManager->GetSettingManager()->GetData("ImageDirection", &direction);
    gCalls.push_back("direction " + std::to_string(direction));
    // The copy number ends up in the "make" entry. The caller owns the device, and its delete
    // produces the "delete" entry.
    return new RecordingDevice(context->dataManager->GetCopyInfoManager()->GetCurrentCopyNumber());
}

// Does no more than mark the job as cancelled. The cancel action is left to the loop, which the
// tests check through gCancelActions.
extern "C" void on_term(int)
{
    CPTKPCancelManager::CancelJob();
}

void count_cancel_actions(void*)
{
    ++gCancelActions;
}

// Installs the device factory and the SIGTERM handler before each test and takes both away
// afterwards. The previous handler is kept in mOldAction, so a later SIGTERM acts on the process
// as it did before.
class JobLoop : public testing::Test {
protected:
    void SetUp() override
    {
        gCalls.clear();
        gSignalAtPage = 0;
        gFailEndOfPage = 0;
        gSignalAtPreScan = 0;
        gCancelActions = 0;
        SetMakeOutClassProc(&make_recording_device);
        struct sigaction action {};
        action.sa_handler = on_term;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, &mOldAction);
    }
    void TearDown() override
    {
        SetMakeOutClassProc(nullptr);
        CPTKPCancelManager::SetCancelActions(nullptr, nullptr);
        sigaction(SIGTERM, &mOldAction, nullptr);
    }

    // Builds and runs one job. The managers live only for this call, so two runs in one test share
    // just the globals. Without a PDF the job gets a null pointer and the given page count; the
    // tests that pass a PDF give 0 as the count.
    OSStatus Run(std::initializer_list<job_test::IntKey> setting, int pages,
                 const std::string& pdf = std::string())
    {
        Held dictionary(MakeSetting(setting));
        CPTKPDataManager data;
        OSStatus status = data.InitializeForTesting(dictionary.dict(), pages,
                                                    pdf.empty() ? nullptr : pdf.data(), pdf.size());
        if (status != 0) {
            return status;
        }
        CPTKPCancelManager cancel;
        CPTKPCancelManager::SetCancelActions(&count_cancel_actions, nullptr);
        if (mCancelFirst) {
            // Comes after the cancel manager and its action are in place, so that the action can
            // be counted for a job cancelled before its first copy.
            CPTKPCancelManager::CancelJob();
        }
        CPTKPProxyManager proxy;
        proxy.OnInitialize(data.GetPageInfoManager(), data.GetCopyInfoManager());
        CPTKPIMMDManager immd;
        (void)immd.OnInitialize(&data, &proxy, nullptr, nullptr);
        // Progress lines go to standard error. The capture surrounds only RunJob, so mProgress
        // holds nothing from the setup.
        testing::internal::CaptureStderr();
        status = CPDFConverter::RunJob(nullptr, &data, &cancel, &proxy, &immd);
        mProgress = testing::internal::GetCapturedStderr();
        return status;
    }

    bool mCancelFirst = false;
    std::string mProgress;
    struct sigaction mOldAction {};
};

// The four entries that a normally drawn page leaves. Dummy and blank slots leave fewer, so their
// tests spell them out.
std::vector<std::string> slot(int page)
{
    return {"start " + std::to_string(page), "end", "post", "endPage"};
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

}  // namespace

TEST_F(JobLoop, EveryCopyGetsANewDeviceAndEverySlot)
{
    ASSERT_EQ(Run({{"CopyNumber", 3}}, 2), 0);
    std::vector<std::string> want;
    for (int copy = 1; copy <= 3; ++copy) {
        // Each copy adds 3 entries, then 4 for each of the two pages, then 2, which makes 13 a
        // copy and 39 in all. The whole page sequence is repeated for every copy.
        want = join({want, {"direction 0", "make " + std::to_string(copy), "startCopy"}, slot(1), slot(2),
                     {"endCopy", "delete"}});
    }
    EXPECT_EQ(gCalls, want);
    EXPECT_NE(mProgress.find("INFO:Printing copy 3 of 3: sheet 2 of 2"), std::string::npos);
}

TEST_F(JobLoop, APageThatCannotEndEndsTheJob)
{
    gFailEndOfPage = -50;
    EXPECT_NE(Run({}, 3), 0) << "the slot never advances past a page that cannot end";
    // Three pages were asked for, but only the first appears. "endCopy" and "delete" still follow
    // the exception, so the copy is closed and its device released.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"direction 0", "make 1", "startCopy", "start 1",
                                                "end", "post", "endPage", "endCopy", "delete"}));
}

TEST_F(JobLoop, DummySlotEndsWithoutStarting)
{
    ASSERT_EQ(Run({{"Nup", 1}, {"LayoutColumns", 2}}, 3), 0);
    // Three pages on sides of two cells need two sides, thus four slots. The fourth holds no page:
    // it has no "start", but it is ended so that the side is completed. Progress counts sides,
    // hence "2 of 2".
    EXPECT_EQ(gCalls, join({{"direction 0", "make 1", "startCopy"}, slot(1), slot(2), slot(3),
                            {"end", "post", "endPage", "endCopy", "delete"}}));
    EXPECT_NE(mProgress.find("INFO:Printing page 2 of 2\n"), std::string::npos);
}

TEST_F(JobLoop, BlankSlotsAreNotDrawnButStillEnded)
{
    // The pre-scan interprets each page: page 2 draws nothing and is skipped.
    const std::string pdf = job_test::MakePDF({"0 0 m 100 100 l S", "", "10 10 50 50 re f"});
    ASSERT_EQ(Run({{"SkipBlankPage", 1}}, 0, pdf), 0);
    // A skipped blank page leaves "post" and "endPage" only, while a dummy slot also gets "end".
    EXPECT_EQ(gCalls, join({{"direction 0", "make 1", "startCopy"}, slot(1), {"post", "endPage"},
                            slot(3), {"endCopy", "delete"}}));
    // Run appends to the list and does not clear it, so a second job in one test needs an empty
    // one.
    gCalls.clear();
    // Without blank skipping the same page is drawn.
    ASSERT_EQ(Run({}, 0, pdf), 0);
    EXPECT_EQ(gCalls, join({{"direction 0", "make 1", "startCopy"}, slot(1), slot(2), slot(3),
                            {"endCopy", "delete"}}));
}

TEST_F(JobLoop, UnknownCommandTypeFailsTheFirstCopy)
{
    // The devices of "CommandType" 8 and 5 need the rendering binding; the end-to-end runs
    // print through them. Any other value makes no device.
    SetMakeOutClassProc(nullptr);
    for (int32_t commandType : {3, 0, -1}) {
        SCOPED_TRACE(commandType);
        EXPECT_EQ(Run({{"CommandType", commandType}}, 1), -50);
    }
}

TEST_F(JobLoop, CancelBeforeTheFirstCopyIsASuccess)
{
    mCancelFirst = true;
    // Cancellation counts as success even when nothing was printed: the status is 0 and no device
    // is made.
    EXPECT_EQ(Run({{"CopyNumber", 2}}, 2), 0);
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(gCancelActions, 1);
}

TEST_F(JobLoop, SigtermEndsTheJobAtTheNextSlot)
{
    gSignalAtPage = 2;
    EXPECT_EQ(Run({{"CopyNumber", 2}}, 4), 0);
    // Page 2 was already being drawn: it finishes, then nothing more starts, no second copy.
    EXPECT_EQ(gCalls, join({{"direction 0", "make 1", "startCopy"}, slot(1), slot(2),
                            {"endCopy", "delete"}}));
    // The printer I/O and the library are told once, by the loop, not by the handler.
    EXPECT_EQ(gCancelActions, 1);
}

TEST_F(JobLoop, SigtermDuringThePreScanFailsTheJob)
{
    gSignalAtPreScan = 2;
    // Automatic colour decision makes the job scan pages before drawing. A signal inside that scan
    // gives -5, unlike the 0 of a cancellation during drawing, and page 2 is ended without "start"
    // or "end".
    EXPECT_EQ(Run({{"AutomaticColorDecision", 1}}, 0, job_test::MakePDF(3)), -5);
    EXPECT_EQ(gCalls, join({{"direction 0", "make 1", "startCopy"}, slot(1),
                            {"post", "endPage", "endCopy", "delete"}}));
    EXPECT_EQ(gCancelActions, 1);
}

TEST_F(JobLoop, SubPrintSettingOnEveryOtherCopy)
{
    ASSERT_EQ(Run({{"CopyNumber", 3}, {"PaperOutputMethod", 1}, {"ImageDirection", 1}}, 1), 0);
    std::vector<std::string> directions;
    for (const std::string& call : gCalls) {
        // Searching from position 0 only makes rfind a prefix test, which keeps the "direction"
        // entries and drops the rest.
        if (call.rfind("direction", 0) == 0) {
            directions.push_back(call);
        }
    }
    EXPECT_EQ(directions,
              (std::vector<std::string>{"direction 1", "direction 0", "direction 1"}));
}

TEST(CopyInfo, CountsCopies)
{
    Held setting(MakeSetting({{"CopyNumber", 3}}));
    CPTKPCopyInfoManager copies;
    ASSERT_EQ(copies.OnInitialize(setting.dict()), 0);
    EXPECT_TRUE(copies.IsMultiCopy());
    std::vector<int> seen;
    // Stands before the first copy, not on it, so the loop has to call SetNextCopy before it reads
    // a number. That is why the first number seen is 1.
    copies.SetFirstCopy();
    while (copies.HasNextCopy()) {
        copies.SetNextCopy();
        seen.push_back(copies.GetCurrentCopyNumber());
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    Held missing(job_test::MakeDictionary({}));
    CPTKPCopyInfoManager defaults;
    EXPECT_EQ(defaults.OnInitialize(missing.dict()), -50);
    // A failed OnInitialize still leaves a usable count of one copy.
    EXPECT_EQ(defaults.GetTotalCopyNumber(), 1);
}
