// Blank and colour page detection of the pre-scan record.
#include "TwoPass.h"

#include "GfxColorSpace.h"
#include "GfxImageColorMap.h"
#include "GfxState.h"
#include "ImageStream.h"
#include "PDFStream.h"

#include "CException.h"

#include "Job/CPTKPDataManager.h"
#include "Job/CPTKPPageInfoManager.h"
#include "Job/CPassManager.h"
#include "KFN.h"
#include "RedEyeAccess.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace {

// A 16.16 component as 0..255 (component x 255 / 65536).
double to_level(int component)
{
    // Full scale 65536 becomes 255 and 32768 becomes 127.5. The fraction is kept here;
    // IsColorValue cuts it off when it tests the level.
    return static_cast<double>(component) * 255.0 / 65536.0;
}

// Black is added to the ink and the sum capped at 1, so heavy coverage gives 0, not a negative
// level. An ink of 32768 with black 16384 sums to 0.75 and gives 63.75. The cast to double comes
// before the addition, so the two ints cannot overflow.
double cmyk_to_rgb_level(int c, int k)
{
    const double sum = std::min(1.0, (static_cast<double>(c) + k) / 65536.0);
    return (1.0 - sum) * 255.0;
}

}  // namespace

TwoPass::TwoPass() = default;

TwoPass::TwoPass(CPTKPDataManager* dataManager) : mDataManager(dataManager)
{
    CPassManager* passes = dataManager != nullptr ? dataManager->GetPassManager() : nullptr;
    // The photo object is made only when pass 2 asks for photo correction. Otherwise mKFN stays
    // null, which ProcessKFN and IsAboveKFNVersion both test for.
    if (passes != nullptr && (passes->GetNPassMode(2) & kPassPhotoCorrection) != 0) {
        try {
            mKFN = std::make_unique<KFN>(dataManager);
        } catch (const std::bad_alloc&) {
            mKFN.reset();
        }
        if (!mKFN || !mKFN->HasJob()) {
            // Without a photo job photo correction is off for the whole job.
            passes->SetNPassMode(2, 2, kPassPhotoCorrection);
            passes->SetNPassMode(3, 2, kPassPhotoCorrection);
        }
    }
}

TwoPass::~TwoPass()
{
    mKFN.reset();   // ends the photo job before the groups go
}

void TwoPass::TwoPassParamInit(int /*page*/)
{
    // Only the operation count belongs to one page. Image numbers, groups and the stop flag run on
    // through the job, so they must not be reset here.
    mOperationCount = 0;
}

void TwoPass::setOPCount()
{
    ++mOperationCount;
}

// Each branch fills v with levels from 0 to 255 and sets n to the number of levels to judge; an n
// of 1 means grey. The tests after the branches then look only at v and n, so a new colour space
// needs just its own branch.
bool TwoPass::IsColorValue(GfxColorSpace* space, const GfxColor& colour, int n)
{
    double v[4] = {0, 0, 0, 0};
    const GfxColorSpaceMode mode = space != nullptr ? space->getMode() : csDeviceGray;
    if (mode == csIndexed) {
        // An index is one component but says nothing about colour: a red palette entry is red.
        // The entry is judged in the base space as if it had been set there.
        auto* indexed = static_cast<GfxIndexedColorSpace*>(space);
        GfxColorSpace* base = indexed->getBase();
        // An indexed base is refused, so the recursion below goes one level deep at most. A
        // palette that cannot be read counts as grey.
        if (base == nullptr || base->getMode() == csIndexed || indexed->getLookup() == nullptr) {
            return false;
        }
        GfxColor index = colour;
        GfxColor entry = {};
        indexed->mapColorToBase(&index, &entry);
        return IsColorValue(base, entry, base->getNComps());
    }
    if (n == 1) {
        v[0] = to_level(colour.c[0]);
    } else if (mode == csDeviceRGB && n == 3) {
        for (int i = 0; i < 3; ++i) {
            v[i] = to_level(colour.c[i]);
        }
    } else if (mode == csDeviceCMYK && n == 4) {
        for (int i = 0; i < 3; ++i) {
            // Inks become RGB levels, so the tests below serve both models. Full cyan alone gives
            // 0, 255, 255 and is colour by its unequal levels; full black alone gives 0, 0, 0 and
            // is not.
            v[i] = cmyk_to_rgb_level(colour.c[i], colour.c[3]);
        }
        n = 3;
    } else if (mode == csICCBased) {
        // Three equal components in an ICC space collapse to a single level and so count as grey,
        // whatever their value. DeviceRGB has no such shortcut: three components of 32768 reach
        // the level test below as 127 and count as colour.
        if (colour.c[0] == colour.c[1] && colour.c[1] == colour.c[2]) {
            v[0] = to_level(colour.c[0]);
            n = 1;
        } else {
            for (int i = 0; i < 3; ++i) {
                v[i] = to_level(colour.c[i]);
            }
            n = 3;
        }
    } else if (mode == csSeparation && (n == 3 || n == 4)) {
        // The separation's own colour at full tint; the tint itself does not matter.
        GfxColor full = {};
        full.c[0] = gfxColorComp1;
        if (n == 3) {
            GfxRGB rgb;
            space->getRGB(&full, &rgb);
            v[0] = to_level(rgb.r);
            v[1] = to_level(rgb.g);
            v[2] = to_level(rgb.b);
        } else {
            GfxCMYK cmyk;
            space->getCMYK(&full, &cmyk);
            v[0] = cmyk_to_rgb_level(cmyk.c, cmyk.k);
            v[1] = cmyk_to_rgb_level(cmyk.m, cmyk.k);
            v[2] = cmyk_to_rgb_level(cmyk.y, cmyk.k);
        }
        n = 3;
    } else {
        for (int i = 0; i < 4; ++i) {
            v[i] = to_level(colour.c[i]);
        }
        if (v[0] != v[1] || v[0] != v[2] || v[0] != v[3]) {
            n = 4;
        }
    }
    if (n <= 1) {
        return false;
    }
    // n can still exceed four here, when a space with more components had its first four equal. v
    // has four slots, so the loop must be capped.
    const int count = n > 4 ? 4 : n;
    for (int i = 0; i < count; ++i) {
        // The level is truncated, not rounded: 256 gives 0.996 and counts as 0, while 65535 gives
        // 254.996, counts as 254 and makes the page colour. Only the two ends of the scale pass
        // this test as possible grey.
        const int level = static_cast<int>(v[i]) % 256;
        if (level >= 1 && level <= 254) {
            return true;
        }
    }
    // What is left sits at the ends of the scale, so only a difference between levels can still
    // mean colour: 255, 0, 0 is colour; 255, 255, 255 is not.
    return v[0] != v[1] || v[0] != v[2];
}

void TwoPass::ReportColor(GfxColorSpace* space, const GfxColor& colour, int n)
{
    if (n <= 0 || mDataManager == nullptr || mDataManager->GetPageInfoManager() == nullptr) {
        return;
    }
    // The manager ORs the flag in: a grey colour never clears a colour page.
    mDataManager->GetPageInfoManager()->SetColorPDFPage(IsColorValue(space, colour, n) ? 1 : 0);
}

void TwoPass::updateFillColor(GfxState* state, int n)
{
    if (state != nullptr) {
        ReportColor(state->fillColorSpace, state->fillColor, n);
    }
    // Counted even without a state and outside ReportColor, which may return early. Setting a
    // colour is therefore enough to keep a page from being blank.
    setOPCount();
}

void TwoPass::updateStrokeColor(GfxState* state, int n)
{
    if (state != nullptr) {
        ReportColor(state->strokeColorSpace, state->strokeColor, n);
    }
    setOPCount();
}

bool TwoPass::isKFNDataCheck(int width, int height, GfxImageColorMap* colorMap, GfxState* /*state*/,
                             PDFStream* stream, int* maskColors, int role, int /*mode*/,
                             int /*flag*/)
{
    // This test comes before the depth test, so an image with mask colours is turned down without
    // stopping photo correction for the job.
    if (maskColors != nullptr) {
        return false;
    }
    const int bits = colorMap != nullptr ? colorMap->getBits() : 0;
    if (bits != 8 && bits != 16) {
        // A missing colour map gives 0 bits and also lands here. The flag is not cleared again in
        // this class, so later images are refused too, whatever their depth.
        mStop = 1;
        return false;
    }
    if (mStop != 0) {
        return false;
    }
    if (role == 1) {
        // The result is kept for the image that follows, and the mask itself is not sampled. Role
        // 2 leaves the value standing, while other accepted roles clear it, so a mask's result
        // does not leak to an unrelated image.
        mSoftMask = ChkSMaskContent(stream, width, height, colorMap);
        return false;
    }
    if (role != 2) {
        mSoftMask = 0;
    }
    return true;
}

// Stops at the first pixel that is not full white. A mask that cannot be opened, or that ends
// early before such a pixel, gives 0, the same answer as a fully opaque one.
uint8_t TwoPass::ChkSMaskContent(PDFStream* stream, int width, int height,
                                 GfxImageColorMap* colorMap)
{
    if (stream == nullptr || colorMap == nullptr || width <= 0 || height <= 0) {
        return 0;
    }
    ImageStream image(stream, width, colorMap->getNumPixelComps(), colorMap->getBits());
    if (!image.IsValid()) {
        return 0;
    }
    try {
        image.Reset();
    } catch (const CException&) {
        return 0;
    }
    unsigned char pixel[gfxColorMaxComps] = {};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!image.GetPixel(pixel)) {
                return 0;
            }
            GfxRGB rgb;
            colorMap->getRGB(pixel, &rgb);
            // Full scale divides to exactly 1.0 in each channel, so comparing with 3.0 is exact
            // and one channel slightly below full is enough to differ.
            const double sum = rgb.r / 65536.0 + rgb.g / 65536.0 + rgb.b / 65536.0;
            if (sum != 3.0) {
                return 1;
            }
        }
    }
    return 0;
}

bool TwoPass::IsAboveKFNVersion(unsigned v) const
{
    return mKFN != nullptr && mKFN->IsAboveKFNVersion(v);
}

namespace {

bool belongs_to(const pm_image_param& group, const FRect& bound, const FPoint& angle,
                const FRect& source, const FRect& dest)
{
    // Growing the bounds by one unit on each side lets pieces that only share an edge meet: 100 to
    // 200 becomes 99 to 201 and overlaps a neighbour ending at 100. The scale is compared with the
    // group's first piece, whose rectangles stay fixed while the unions grow.
    FRect grown = bound;
    InsetFRect(&grown, -1, -1);
    return SectFRect(group.boundRect, grown, nullptr) && CompareAngle(group.angle, angle) &&
           CompareMag(group.firstSourceRect, group.firstDestRect, source, dest);
}

}  // namespace

// The first matching group takes the image, even if it also touches a second one;
// PMRestructImageGroup joins such groups later. The returned pointer survives growth of mGroups,
// because the groups are held by pointer, but not a merge that erases the group.
pm_image_param* TwoPass::ProcessKFNPreSampling(PMSampInfoRecord* record)
{
    if (record == nullptr) {
        return nullptr;
    }
    pm_image_param* group = nullptr;
    for (auto& g : mGroups) {
        if (belongs_to(*g, record->boundRect, record->angle, record->sourceRect,
                       record->destRect)) {
            group = g.get();
            break;
        }
    }
    std::unique_ptr<SSamplingImageInfo> node;
    try {
        node = std::make_unique<SSamplingImageInfo>();
    } catch (const std::bad_alloc&) {
        if (group == nullptr) {
            // A failure for an image without a group drops all groups, including corrected pixels
            // from earlier pages. If the image had a group, the groups are kept.
            mGroups.clear();
        }
        return nullptr;
    }
    // Negative sizes are raised to 0 before the unsigned conversion, which would otherwise turn -1
    // into an enormous width.
    node->width = uint64_t(std::max(record->width, 0));
    node->height = uint64_t(std::max(record->height, 0));
    node->source = std::move(record->pixels);
    node->sourceRect = record->sourceRect;
    node->boundRect = record->boundRect;
    node->destRect = record->destRect;
    // The number current at this moment is the key FindCorrectedImage searches for, so CountImage
    // must have run for this image before it is added.
    node->imageNumber = mImageNumber;
    try {
        if (group != nullptr) {
            UnionFRect(group->boundRect, record->boundRect, &group->boundRect);
            UnionFRect(group->sourceRect, record->sourceRect, &group->sourceRect);
            UnionFRect(group->destRect, record->destRect, &group->destRect);
            group->images.push_back(std::move(node));
            ++group->imageCount;
            return group;
        }
        auto fresh = std::make_unique<pm_image_param>();
        fresh->boundRect = record->boundRect;
        // The first rectangles are a copy that later unions leave alone; they hold the scale that
        // new pieces are compared with.
        fresh->sourceRect = fresh->firstSourceRect = record->sourceRect;
        fresh->destRect = fresh->firstDestRect = record->destRect;
        fresh->angle = record->angle;
        fresh->colorSpace = record->colorSpace;
        fresh->sampling = 1;
        // Stretching is allowed only for an upright image without a transparent soft mask.
        // RecalcSrcRect may still withdraw it.
        fresh->stretch =
            record->softMask == 0 && record->angle.x == 0 && record->angle.y == 0 ? 1 : 0;
        fresh->images.push_back(std::move(node));
        fresh->imageCount = 1;
        mGroups.push_back(std::move(fresh));
        return mGroups.back().get();
    } catch (const std::bad_alloc&) {
        if (group == nullptr) {
            mGroups.clear();
        }
        return nullptr;
    }
}

const SSamplingImageInfo* TwoPass::FindCorrectedImage(uint64_t imageNumber) const
{
    for (const auto& group : mGroups) {
        for (const auto& node : group->images) {
            if (node->imageNumber == imageNumber) {
                // An image still waiting for correction, or whose correction failed, has an empty
                // output and is reported as having none.
                return node->output.empty() ? nullptr : node.get();
            }
        }
    }
    return nullptr;
}

// Joins groups that were separate when their images arrived but have since come to touch. Pointers
// to groups taken earlier may dangle afterwards.
void TwoPass::PMRestructImageGroup()
{
    for (size_t g = 0; g < mGroups.size(); ++g) {
        bool merged = true;
        // A merge enlarges the bounds, so groups already passed over must be tried again. With
        // spans 0 to 10, 20 to 30 and 10 to 20, the first round joins the third to the first, and
        // only the second round reaches the middle one.
        while (merged) {
            merged = false;
            pm_image_param& into = *mGroups[g];
            for (size_t h = g + 1; h < mGroups.size();) {
                pm_image_param& other = *mGroups[h];
                FRect grown = other.boundRect;
                InsetFRect(&grown, -1, -1);
                if (SectFRect(into.boundRect, grown, nullptr) &&
                    CompareAngle(into.angle, other.angle) &&
                    CompareMag(into.firstSourceRect, into.firstDestRect, other.firstSourceRect,
                               other.firstDestRect)) {
                    UnionFRect(into.boundRect, other.boundRect, &into.boundRect);
                    UnionFRect(into.sourceRect, other.sourceRect, &into.sourceRect);
                    UnionFRect(into.destRect, other.destRect, &into.destRect);
                    for (auto& node : other.images) {
                        into.images.push_back(std::move(node));
                    }
                    into.imageCount += other.imageCount;
                    // The images and the count must be taken over before this, since erasing
                    // destroys the other group. h stays put because the next group moves into its
                    // place.
                    mGroups.erase(mGroups.begin() + long(h));
                    merged = true;
                } else {
                    ++h;
                }
            }
        }
    }
}

namespace {

long round_half_away(double v)
{
    return static_cast<long>(std::lround(v));
}

void collect(std::vector<long>* list, long value)
{
    if (std::find(list->begin(), list->end(), value) == list->end()) {
        list->push_back(value);
    }
}

}  // namespace

// Rebuilds the source rectangles from where the pieces land on the page, treating them as tiles of
// a grid. Returns true on failure, and in that case has changed nothing in the group.
bool TwoPass::GetSrcRectfromRelativePosition(pm_image_param* group)
{
    auto& nodes = group->images;
    for (size_t i = 0; i < nodes.size(); ++i) {
        for (size_t j = i + 1; j < nodes.size(); ++j) {
            FRect grown = nodes[i]->destRect;
            InsetFRect(&grown, -1, -1);
            FRect meet;
            if (!SectFRect(grown, nodes[j]->destRect, &meet)) {
                continue;
            }
            // One rectangle was grown by a unit, so tiles sharing an edge meet in a strip 1 wide.
            // Tiles 0 to 100 and 100 to 200, both 50 high, meet in 1 by 50 and pass; if the second
            // were 60 high, the strip would be 51 and fail. A 1 by 1 meeting is a shared corner.
            const long w = round_half_away(GetFRectWidth(meet));
            const long h = round_half_away(GetFRectHeight(meet));
            bool ok;
            if (w == 1 && h == 1) {
                ok = true;
            } else if (w == 1) {
                ok = h == round_half_away(GetFRectHeight(nodes[i]->destRect)) &&
                     h == round_half_away(GetFRectHeight(nodes[j]->destRect));
            } else if (h == 1) {
                ok = w == round_half_away(GetFRectWidth(nodes[i]->destRect)) &&
                     w == round_half_away(GetFRectWidth(nodes[j]->destRect));
            } else {
                ok = w > 1 && h > 1;
            }
            if (!ok) {
                return true;
            }
        }
    }
    std::vector<long> xs, ys;
    for (const auto& node : nodes) {
        collect(&xs, round_half_away(node->destRect.left));
        collect(&ys, round_half_away(node->destRect.top));
    }
    // The grid must be full: three tiles with two distinct left edges and two distinct tops would
    // need a fourth, so they are refused.
    if (nodes.size() != xs.size() * ys.size()) {
        return true;
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    std::vector<uint64_t> widths(xs.size()), heights(ys.size());
    for (auto& node : nodes) {
        node->column = uint64_t(std::find(xs.begin(), xs.end(), round_half_away(node->destRect.left)) - xs.begin());
        node->row = uint64_t(std::find(ys.begin(), ys.end(), round_half_away(node->destRect.top)) - ys.begin());
        widths[node->column] = node->width;
        heights[node->row] = node->height;
    }
    FRect all;
    for (auto& node : nodes) {
        double x0 = 0, y0 = 0;
        // A tile starts where the columns before it end. With columns 300 and 200 pixels wide, the
        // second spans 300 to 500; rows work the same way.
        for (uint64_t c = 0; c < node->column; ++c) {
            x0 += double(widths[c]);
        }
        for (uint64_t r = 0; r < node->row; ++r) {
            y0 += double(heights[r]);
        }
        node->sourceRect = {x0, y0, x0 + double(node->width), y0 + double(node->height)};
        UnionFRect(all, node->sourceRect, &all);
    }
    group->sourceRect = all;
    return false;
}

void TwoPass::RecalcSrcRect()
{
    for (auto& group : mGroups) {
        group->recalculated = 1;
        // The offsets are saved first, and each piece is moved so that its position counts from
        // the group's top left corner.
        const double dx = group->sourceRect.left;
        const double dy = group->sourceRect.top;
        for (auto& node : group->images) {
            node->sourceRect.left -= dx;
            node->sourceRect.right -= dx;
            node->sourceRect.top -= dy;
            node->sourceRect.bottom -= dy;
        }
        // A failed grid sends the next group through the grid as well, even one with a single
        // image. The flag drops only when a grid succeeds.
        bool runGrid = mLastGridFailed;
        if (group->images.size() > 1) {
            for (const auto& node : group->images) {
                if (!CompareMagfromErr(group->sourceRect, group->destRect, node->sourceRect,
                                       node->destRect)) {
                    runGrid = true;
                    break;
                }
            }
        }
        if (runGrid) {
            mLastGridFailed = GetSrcRectfromRelativePosition(group.get());
            if (mLastGridFailed) {
                // Without sampling, ProcessKFNWithSampling answers 1 and ProcessKFN corrects the
                // images one by one.
                group->sampling = 0;
                group->stretch = 0;
            }
        }
        if (GetFRectWidth(group->sourceRect) < 240 || GetFRectHeight(group->sourceRect) < 240) {
            group->sampling = 0;
            group->stretch = 0;
        }
    }
}

void TwoPass::ReleaseSourcePixels()
{
    for (auto& group : mGroups) {
        for (auto& node : group->images) {
            // Swapping with an empty vector gives the memory back, which clear() need not do. The
            // node stays, because its output is still looked up by number.
            std::vector<uint8_t>().swap(node->source);
        }
    }
}

void TwoPass::ProcessRedEye(CPTKPDataManager* dataManager)
{
    RedEyeAccess access;
    OSStatus status = access.Initialize(dataManager);
    if (status == 0) {
        status = access.DoProcessRedEye(mGroups);
    }
    (void)access.Terminate();
    CPassManager* passes = dataManager != nullptr ? dataManager->GetPassManager() : nullptr;
    // Only the low 16 bits of the status decide. Terminate has already run by now, even when
    // Initialize failed.
    if (int16_t(status) != 0 && passes != nullptr) {
        passes->SetNPassMode(2, 2, kPassRedEye);
        passes->SetNPassMode(3, 2, kPassRedEye);
    }
}

namespace {

bool has_source(const pm_image_param& group)
{
    for (const auto& node : group.images) {
        if (!node->source.empty()) {
            return true;
        }
    }
    return false;
}

// The copy becomes the image's output as it stands.
void hand_over_source(SSamplingImageInfo* node)
{
    // Size and rectangle are copied along with the pixels, so the output describes itself once the
    // source is gone.
    node->outputRect = node->sourceRect;
    node->outputWidth = node->width;
    node->outputHeight = node->height;
    node->output = std::move(node->source);
    node->source.clear();
}

uint32_t side(float v)
{
    // Rounds half up, so 99.5 gives 100; zero, negative and NaN values give 0 and do not reach the
    // unsigned conversion.
    return v > 0 ? uint32_t(v + 0.5f) : 0;
}

// A copy holds every row the framework will read.
bool whole_copy(const SSamplingImageInfo& node)
{
    return !node.source.empty() && node.source.size() >= node.width * node.height * 3;
}

}  // namespace

void TwoPass::ProcessKFN(CPTKPDataManager* /*dataManager*/)
{
    if (!mKFN || !mKFN->HasJob()) {
        return;
    }
    for (auto& group : mGroups) {
        // Groups from earlier pages remain in the list with their copies released, and must not be
        // processed again.
        if (!has_source(*group)) {
            continue;
        }
        mKFN->CallPhotoSetColorSpace(group->colorSpace);
        // Any answer but 6 falls back to single images. This relies on a failed run leaving the
        // source copies in place and its output buffers freed.
        if (ProcessKFNWithSampling(group.get()) != 6) {
            group->sampling = 0;
            ProcessKFNNoSampling(group.get());
        }
        for (auto& node : group->images) {
            std::vector<uint8_t>().swap(node->source);
        }
    }
}

OSStatus TwoPass::AllocateDestImageBuffer(SSamplingImageInfo* node, _StrBitmapInfo* info)
{
    FRect rect = node->sourceRect;
    if (mKFN->CallPhotoGetSizeInfo(&rect) != 0) {
        return -50;
    }
    node->outputRect = rect;
    const float w = GetFRectWidth(rect), h = GetFRectHeight(rect);
    // Written as a negated comparison so that NaN is refused too. The product is taken in 64 bits:
    // 30000 by 30000 needs 2,700,000,000 bytes, more than INT32_MAX, and is refused.
    if (!(w > 0) || !(h > 0) || uint64_t(w) * uint64_t(h) * 3 > uint64_t(INT32_MAX)) {
        return -50;
    }
    node->outputWidth = uint64_t(w);
    node->outputHeight = uint64_t(h);
    try {
        node->output.assign(size_t(node->outputWidth * node->outputHeight * 3), 0);
    } catch (const std::bad_alloc&) {
        node->outputWidth = node->outputHeight = 0;
        return -108;
    }
    if (info != nullptr) {
        mKFN->FillBitmapInfo(info, uint32_t(node->outputWidth), uint32_t(node->outputHeight));
    }
    return 0;
}

int TwoPass::ProcessKFNWithSampling(pm_image_param* group)
{
    if (group->sampling == 0) {
        return 1;
    }
    // Pieces without their copy take part in no call.
    std::vector<SSamplingImageInfo*> nodes;
    for (const auto& node : group->images) {
        if (whole_copy(*node)) {
            nodes.push_back(node.get());
        }
    }
    if (nodes.empty()) {
        return 1;
    }
    if (mKFN->CallPhotoCreate(*group) != 0) {
        return 1;
    }
    // Once CallPhotoCreate has succeeded, every exit must go through here so that CallPhotoDestroy
    // matches it.
    auto done = [&](int answer) {
        mKFN->CallPhotoDestroy();
        return answer;
    };
    if (mKFN->CallPhotoInit(group, side(GetFRectWidth(group->sourceRect)),
                            side(GetFRectHeight(group->sourceRect)),
                            side(GetFRectWidth(group->destRect)),
                            side(GetFRectHeight(group->destRect)), 1) != 0) {
        return done(2);
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        SSamplingImageInfo& node = *nodes[i];
        _StrBitmapInfo info{};
        info.width = int32_t(node.width);
        info.height = int32_t(node.height);
        // The last argument is true for the final piece only. It counts over the filtered list, so
        // a skipped broken copy at the end cannot swallow it.
        if (mKFN->CallPhotoDoSamp({node.sourceRect.left, node.sourceRect.top}, &info,
                                  node.source.data(), i + 1 == nodes.size()) != 0) {
            return done(2);
        }
    }
    if (group->perImageEnhance != 0) {
        for (auto& node : nodes) {
            _StrBitmapInfo info{};
            info.width = int32_t(node->width);
            info.height = int32_t(node->height);
            node->outputWidth = node->width;
            node->outputHeight = node->height;
            // The pixels are enhanced in place, so no output buffer is allocated and the source
            // itself becomes the output.
            mKFN->CallPhotoDoEnhance(&info, node->source.data());
            hand_over_source(node);
        }
        return done(6);
    }
    int answer = 6;
    auto freeOutputs = [&]() {
        for (auto& node : nodes) {
            std::vector<uint8_t>().swap(node->output);
            node->outputWidth = node->outputHeight = 0;
        }
    };
    // All buffers are obtained before any piece is added, so running out of memory leaves nothing
    // to release.
    for (auto& node : nodes) {
        if (AllocateDestImageBuffer(node, nullptr) != 0) {
            answer = 3;
            break;
        }
    }
    if (answer == 6) {
        for (auto& node : nodes) {
            _StrBitmapInfo info{};
            info.width = int32_t(node->width);
            info.height = int32_t(node->height);
            if (mKFN->CallPhotoSrcAdd({node->sourceRect.left, node->sourceRect.top}, &info,
                                      node->source.data()) != 0) {
                answer = 4;
                break;
            }
            // Marks what the framework accepted. If a later piece is refused, only the marked ones
            // are released below.
            node->added = 1;
        }
    }
    if (answer == 6) {
        for (auto& node : nodes) {
            _StrBitmapInfo info{};
            info.width = int32_t(node->outputWidth);
            info.height = int32_t(node->outputHeight);
            if (mKFN->CallPhotoGetDest(node->outputRect, &info, node->output.data()) != 0) {
                answer = 5;
                break;
            }
        }
    }
    if (answer != 6) {
        // Partly filled outputs must go, or FindCorrectedImage would hand them out and the
        // fallback would take the images as already done.
        freeOutputs();
    }
    if (answer != 3) {
        for (auto& node : nodes) {
            if (node->added != 0) {
                mKFN->CallPhotoSrcRelease(node->sourceRect);
                node->added = 0;
            }
        }
    }
    return done(answer);
}

void TwoPass::ProcessKFNNoSampling(pm_image_param* group)
{
    for (auto& node : group->images) {
        if (node->source.empty()) {
            continue;
        }
        const bool whole = whole_copy(*node);
        // A short copy skips CallPhotoCreate, so there is nothing to destroy. It gets no output,
        // while a whole copy that could not be processed is passed on uncorrected.
        if (!whole || mKFN->CallPhotoCreate(*group) != 0) {
            if (node->output.empty() && whole) {
                hand_over_source(node.get());
            }
            continue;
        }
        const auto w = uint32_t(node->width), h = uint32_t(node->height);
        // Input and output sizes are the same, so each image is corrected at its own size.
        // CallPhotoDestroy below runs whether or not this succeeds.
        if (mKFN->CallPhotoInit(group, w, h, w, h, 1) == 0) {
            node->outputWidth = node->width;
            node->outputHeight = node->height;
            _StrBitmapInfo info{};
            info.width = int32_t(w);
            info.height = int32_t(h);
            mKFN->CallPhotoDoEnhance(&info, node->source.data());
            hand_over_source(node.get());
        } else if (node->output.empty()) {
            hand_over_source(node.get());
        }
        mKFN->CallPhotoDestroy();
    }
}
