// The vector device over the test stand-in of the alternative back end: without the back end the
// start fails with the binder's code, with it a vector page reaches the back end call by call,
// sheets follow the count of logical pages, and the page orientation follows the settings.
#include "CKQPPageDriverPageOutputDev.h"
#include "DeviceTestSupport.h"
#include "VectorBackEndRoot.h"

#include "CException.h"
#include "CPTKPPageInfoManager.h"
#include "CSettingManager.h"
#include "GString.h"
#include "GfxFont.h"
#include "InterpTestSupport.h"
#include "KVRootMap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

using device_test::MakeState;
using device_test::TestJob;
using vector_test::BackEndRoot;
using vector_test::Only;

// The process sees the root and the back end writes its calls while the object lives.
class MappedRoot {
public:
    explicit MappedRoot(const BackEndRoot& root)
    {
        mSaved = getenv("KOLVA_ROOT") ? getenv("KOLVA_ROOT") : "";
        setenv("KOLVA_ROOT", root.Root().c_str(), 1);
        setenv("KV_BACKEND_LOG", root.LogPath().c_str(), 1);
        KVRootMapReload();
    }
    ~MappedRoot()
    {
        setenv("KOLVA_ROOT", mSaved.c_str(), 1);
        unsetenv("KV_BACKEND_LOG");
        KVRootMapReload();
    }

private:
    std::string mSaved;
};

void rect_path(GfxPath* path, double x0, double y0, double x1, double y1)
{
    path->moveTo(x0, y0);
    path->lineTo(x1, y0);
    path->lineTo(x1, y1);
    path->lineTo(x0, y1);
    path->close();
}

// A device started on a job of `pages` pages; the copy ends when the rig does.
struct VectorRig {
    VectorRig(std::initializer_list<job_test::IntKey> overrides, int pages = 1,
              std::initializer_list<const char*> removed = {})
        : root(KV_VECTOR_BACKEND), mapped(root), job(overrides, pages, removed)
    {
        EXPECT_EQ(job.status, 0);
        device = std::make_unique<CKQPPageDriverPageOutputDev>();
        EXPECT_EQ(device->OnInitialize(&job.data, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        job.data.GetPageInfoManager()->SetFirstPDFPage();
    }
    // One slot: a page is started, drawn and ended; a dummy slot is only ended, as the job loop
    // does.
    template <class Draw>
    void Slot(GfxState* state, Draw draw)
    {
        CPTKPPageInfoManager* pages = job.data.GetPageInfoManager();
        if (!pages->IsDummyPDFPage()) {
            device->startPage(pages->GetCurrentPDFPageNumber(), state);
            draw();
        }
        device->endPage();
        pages->SetNextPDFPage();
    }

    BackEndRoot root;
    MappedRoot mapped;
    TestJob job;
    std::unique_ptr<CKQPPageDriverPageOutputDev> device;
};

TEST(VectorDevice, WithoutTheBackEndTheStartFailsWithTheBindingCode)
{
    BackEndRoot root(nullptr);
    MappedRoot mapped(root);
    TestJob job({{"CommandType", 5}});
    ASSERT_EQ(job.status, 0);
    CKQPPageDriverPageOutputDev device;
    testing::internal::CaptureStderr();
    OSStatus thrown = 0;
    try {
        (void)device.OnInitialize(&job.data, nullptr, nullptr, nullptr, nullptr, nullptr);
    } catch (const CException& e) {
        thrown = e.GetErrorCode();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(thrown, -2802);
    EXPECT_EQ(err,
              "DEBUG: loadIMMDLibrary error\n"
              "DEBUG: CFBundleGetFunctionPointerForName(IMMDInit) error\n"
              "DEBUG: loadIMMDFunction error\n");
    // Nothing was opened: the page calls of a device that failed its start draw nothing.
    auto state = MakeState(600);
    EXPECT_THROW(device.startPage(1, state.get()), CException);
    device.endPage();
}

TEST(VectorDevice, AVectorPageReachesTheBackEndInOrder)
{
    std::vector<std::string> calls;
    {
        VectorRig rig({{"CommandType", 5}, {"ImageDirection", 1}});
        auto state = MakeState(72);  // one pixel a point, device y = 792 - user y
        rig.Slot(state.get(), [&] {
            rect_path(state->path, 10, 100, 30, 200);
            rig.device->fill(state.get());
            state->clearPath();
            state->path->moveTo(100, 700);
            state->path->lineTo(200, 650);
            rig.device->stroke(state.get());
            state->clearPath();
        });
        EXPECT_EQ(rig.device->GetLogicalPageCount(), 1u);
        rig.device.reset();  // the copy ends with the device
        calls = rig.root.Calls();
    }
    // The copy's context, the page set-up, the rectangle as line segments, the stroke, the close.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "Init(mode=2,caps=0x306b7f,dpi=600,area=6400x4600,band=128)");
    EXPECT_EQ(calls[1], "SetImageCacheInfo(1000)");
    const std::vector<std::string> want = {
        "NewPage(0)",
        "SetJpegCondition(3.0,0,2,0,0,0,0,0,64,36864,0)",
        "SetMatrix(1,0,0,1,0,0)",
        "NewPath()", "MoveTo(0,0)", "RectPath(0,0,4600,6400)", "Clip(1,0)",
        "NewPath()", "MoveTo(10,692)", "LinesTo(30,692)", "LinesTo(30,592)", "LinesTo(10,592)",
        "LinesTo(10,692)", "Fill(1)",
        "NewPath()", "MoveTo(100,92)", "LinesTo(200,142)", "Stroke()",
        "ClosePage() callback=0",
    };
    EXPECT_EQ(Only(calls, {"NewPage", "SetJpeg", "SetMatrix", "NewPath", "MoveTo", "LinesTo",
                           "RectPath", "ClosePath", "Clip", "Fill", "Stroke", "ClosePage"}),
              want);
    EXPECT_EQ(calls.back(), "End(0x5ec7)");
    EXPECT_TRUE(Only(calls, {"SelectSpace", "GetPageInfo", "DisposePage"}).empty())
        << "no colour space, band width or band loop on this device";
}

TEST(VectorDevice, NUpSheetsFollowTheLogicalPageCountAndDummySlotsGetTheirFrame)
{
    std::vector<std::string> calls;
    {
        // 2 x 2 cells, 5 pages: two sheets, the second with three dummy slots.
        VectorRig rig({{"CommandType", 5}, {"Nup", 1}, {"LayoutRows", 2}, {"LayoutColumns", 2},
                       {"PageBorder", 1}},
                      5);
        std::vector<size_t> newPagesAt;
        for (int slot = 0; slot < 8; ++slot) {
            auto state = MakeState(600, 288, 396);
            rig.Slot(state.get(), [] {});
            newPagesAt.push_back(Only(rig.root.Calls(), {"NewPage"}).size());
        }
        EXPECT_EQ(newPagesAt, (std::vector<size_t>{1, 1, 1, 1, 2, 2, 2, 2}))
            << "logical pages 1 and 5 start the physical pages";
        EXPECT_EQ(rig.device->GetLogicalPageCount(), 5u);
        calls = rig.root.Calls();
    }
    EXPECT_EQ(Only(calls, {"ClosePage"}).size(), 2u);
    EXPECT_EQ(Only(calls, {"Stroke"}).size(), 8u) << "every slot, dummy ones too, is framed";
}

struct AngleCase {
    int32_t rotate, kvRotate, landscape, direction;
    bool nupLandscape;
    short want;
};
constexpr AngleCase kAngles[] = {
    {0, 0, 0, 0, false, 270}, {0, 0, 1, 1, false, 270}, {1, 0, 0, 0, false, 90},
    {0, 1, 1, 1, false, 90},  {0, 0, 1, 0, false, 0},   {0, 0, 0, 1, false, 0},
    {1, 0, 1, 0, false, 180}, {0, 1, 0, 1, false, 180}, {0, 0, 0, 0, true, 180},
    {1, 0, 0, 0, true, 0},  {0, 0, 1, 0, true, 90},   {0, 0, 0, 1, true, 90},
    {1, 1, 1, 0, true, 270},
};

TEST(VectorDevice, OrientationFromRotationLandscapeAndImageDirection)
{
    for (const AngleCase& c : kAngles) {
        SCOPED_TRACE(testing::Message() << c.rotate << c.kvRotate << c.landscape << c.direction
                                        << c.nupLandscape);
        EXPECT_EQ(CKQPPageDriverPageOutputDev::RotationAngle(c.rotate, c.kvRotate, c.landscape,
                                                             c.direction, c.nupLandscape),
                  c.want);
    }
    // Through a page: "Rotate180" with the defaults turns the page by 90 degrees.
    std::vector<std::string> turned, flipped;
    {
        VectorRig rig({{"CommandType", 5}, {"Rotate180", 1}, {"FlipHorizontal", 1}});
        auto state = MakeState(600);
        rig.Slot(state.get(), [] {});
        turned = Only(rig.root.Calls(), {"SetMatrix"});
        flipped = Only(rig.root.Calls(), {"NewPage"});
    }
    EXPECT_EQ(turned, std::vector<std::string>{"SetMatrix(0,-1,1,0,0,4600)"});
    EXPECT_EQ(flipped, std::vector<std::string>{"NewPage(32768)"});
}

}  // namespace

// The vector device takes the character emphasis from the print setting at each string: a change
// between two strings of one page thickens the second string's glyph only; no setting means none.
TEST(VectorDevice, CharacterEmphasisIsReadForEveryString)
{
    // The glyph images the back end was handed, in order: "SetImageCache(w,h,id)".
    auto glyphs = [](std::initializer_list<job_test::IntKey> keys,
                     std::initializer_list<const char*> removed, int32_t second) {
        std::vector<std::string> calls;
        {
            VectorRig rig(keys, 1, removed);
            Object dict;
            interptest::ParseValue("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", &dict);
            std::unique_ptr<GfxFont> font(
                GfxFont::makeFont("F1", Ref{1, 0}, dict.getDict(), &rig.job.data));
            dict.free();
            EXPECT_NE(font, nullptr);
            if (font == nullptr) return calls;
            auto state = MakeState(72);
            state->font = font.get();
            state->fontSize = 40;
            state->render = 0;
            rig.Slot(state.get(), [&] {
                state->curX = 100;
                state->curY = 500;
                GString first("H");
                rig.device->drawString(state.get(), &first);
                if (second >= 0) {
                    EXPECT_EQ(rig.job.data.GetSettingManager()->AppendData("EmphasizeCharacter",
                                                                           second),
                              0);
                }
                state->curX = 300;
                GString next("I");
                rig.device->drawString(state.get(), &next);
            });
            rig.device.reset();
            state->font = nullptr;
            calls = Only(rig.root.Calls(), {"SetImageCache("});
        }
        return calls;
    };
    const std::vector<std::string> plain = glyphs({{"CommandType", 5}}, {}, -1);
    ASSERT_EQ(plain.size(), 2u) << "one glyph image a string";
    const std::vector<std::string> changed = glyphs({{"CommandType", 5}}, {}, 2);
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0], plain[0]) << "the first string was drawn before the change";
    EXPECT_NE(changed[1], plain[1]) << "the second string is emphasised";
    EXPECT_EQ(glyphs({{"CommandType", 5}}, {"EmphasizeCharacter"}, -1), plain)
        << "no setting: no emphasis";
}
