// The band raster: set-up and resizing, band preparation, the pseudo-grey pass, the white test,
// run marks and the hand-over of each finished band to the host's callback.
#include "Raster/CGBand.h"

#include "Raster/CBandLayer.h"

#include <cassert>
#include <cstring>
#include <cwchar>

// Sets up one band buffer, gives drawing a colour or grey environment to paint through, and passes
// the result to the host's output procedure. InitGBand comes first, then AllocBuffer or
// ResetBuffer for the size. For each band a Prepare call whitens the pixels and resets the
// environment, and the matching End call decides whether the band goes out, judging by the drawn
// flag, the kinds, the drawn boxes and the pixels. A pseudo-grey pass parks the colour environment
// and reuses the same buffer with one byte per pixel until RecoverToColorEnv.
void CEnvironment::InitCommon(int32_t width, int32_t lines, int32_t tol)
{
    patternData = nullptr;
    patternWidth = patternHeight = patternPitch = 0;
    patternKind = 0;
    patternPhase = 0;
    srcBackOpaque = patBackOpaque = 1;
    scaleX = scaleY = 0x10000;
    offsetMask2 = offsetMask1 = 0;
    byteMask = 0;
    palette = nullptr;
    // Both boxes start inverted so that the first Widen sets them: at width 800 the range is 799
    // to 0, and widening by 10 to 20 gives exactly 10 to 20. quantization is not touched here, so
    // it survives from band to band and whoever creates an environment must set it.
    drawnBox.SetBBox(width - 1, 0, lines - 1, 0);
    drawnBox2.SetBBox(width - 1, 0, lines - 1, 0);
    alphaMode = 0;
    constAlpha = 255;
    tolerance = tol;
}

CRGBXEnvironment::CRGBXEnvironment(const unsigned char* tags, int count)
{
    InitCommon(0, 0, 0x400000);
    quantization = 0;
    // SetParamEx writes only as many words as it gets tags, so the rest need a defined value
    // first.
    for (uint32_t& w : tagWords) {
        w = 0;
    }
    SetParamEx(tags, count);
    InitEnvironment(0, 0);
}

void CRGBXEnvironment::SetParamEx(const unsigned char* tags, int count)
{
    for (int i = 0; i < count && i < 5; ++i) {
        tagWords[i] = uint32_t(tags[i]) << 24;
    }
    // The background is white carrying the second tag: a tag of 0x02 gives 0x02FFFFFF.
    // InitEnvironment leaves this word and currentTag alone, so both last until the next
    // SetParamEx.
    backgroundWord = tagWords[1] | 0xFFFFFFu;
    currentTag = tagWords[1];
}

void CRGBXEnvironment::InitEnvironment(int32_t width, int32_t lines)
{
    InitCommon(width, lines, 0x400000);
    SetRop(kDefaultLogicalFunc);
    patternKeyTable.InitTableAlpha();
    sourceKeyTable.InitTableAlpha();
    srcFG = patFG = 0x000000;
    srcBG = patBG = 0xFFFFFF;
    srcFGA = patFGA = 0x00000000;
    srcBGA = patBGA = 0x00FFFFFF;
}

void CGrayEnvironment::InitEnvironment(int32_t width, int32_t lines)
{
    InitCommon(width, lines, 64);
    SetRop(kDefaultLogicalFunc);
    sourceKeyAlpha = patternKeyAlpha = 255;
    sourceKeyRange = patternKeyRange = IMMDColorMask{0, 255};
    srcFG = patFG = srcFGA = patFGA = 0;
    srcBG = patBG = srcBGA = patBGA = 255;
    srcFGAlpha = srcBGAlpha = patFGAlpha = patBGAlpha = 0;
}

uint16_t CColorHBOutput::OutputData(unsigned short type, unsigned short band, unsigned char* data,
                                    unsigned int size, Rect* box)
{
    if (outputProc == nullptr) {
        return 0;
    }
    const unsigned int answer = outputProc(type, band, data, size, outputContext, box);
    // Only the replay request is passed on; any other answer from the host counts as success.
    return answer == kIMMDReplayRequest ? kIMMDReplay : 0;
}

// Flags the run's first word and puts the count in the word after it, overwriting that pixel. This
// loses nothing, since the second pixel equals the first, but the run must have at least two
// words; both callers come here only from 4 up.
void CContinuity::WriteLong(int count)
{
    *(reinterpret_cast<uint8_t*>(runStart) + 3) |= longMark;
    runStart[1] = static_cast<uint32_t>(count);
}

void CContinuity1Bit::WriteCount(int count)
{
    // Counts 1 to 3 become 2, 4 and 6 in the tag byte, which keeps bit 0 free for the tag and
    // stays below longMark. The bits are ORed in, so they must be clear beforehand.
    if (count < 4) {
        *(reinterpret_cast<uint8_t*>(runStart) + 3) |= static_cast<uint8_t>(count * 2);
    } else {
        WriteLong(count);
    }
}

void CContinuity2Bit::WriteCount(int count)
{
    // Here the short count sits one bit higher, as 4, 8 or 12, leaving the two lowest bits to the
    // tag.
    if (count < 4) {
        *(reinterpret_cast<uint8_t*>(runStart) + 3) |= static_cast<uint8_t>(count * 4);
    } else {
        WriteLong(count);
    }
}

// Splits each row of the box into runs of equal words and marks each run at its first word.
// Everything outside the box is taken as white without being read, so the box must cover all
// drawing. With 8 words W W A A B W W W and a box from 2 to 4, the counts written are 2, 2, 1 and
// 3. An inverted top and bottom returns 0 and marks nothing.
int CContinuity::CountContiLen(int rowWords, int lineCount, uint32_t* pixels, uint32_t white,
                               int top, int bottom, int left, int right)
{
    found = 0;
    if (top > bottom) {
        return 0;
    }
    auto mark_blank = [&](uint32_t* p) { *(reinterpret_cast<uint8_t*>(p) + 3) |= blankMark; };
    const int firstBoxRow = top < 0 ? 0 : top;
    for (int y = 0; y < firstBoxRow && y < lineCount; ++y) {
        mark_blank(pixels + size_t(y) * rowWords);
    }
    for (int y = firstBoxRow; y <= bottom && y < lineCount; ++y) {
        uint32_t* row = pixels + size_t(y) * rowWords;
        runStart = row;
        runValue = row[0];
        // The words left of the box join the first run unread. With left at 0 the count starts at
        // 0 and the loop counts word 0 itself.
        runCount = left;
        rowState = 0;   // blank
        for (int x = left; x <= right; ++x) {
            const uint32_t v = row[x];
            if (rowState == 0) {
                // White words need no comparison with runValue until the first ink; a row that
                // never leaves this state gets a single blank mark instead of a count.
                if (v == white) {
                    ++runCount;
                    continue;
                }
                found = -1;
                rowState = 1;
                // The blank stretch so far is the first run.
                if (v == runValue) {
                    ++runCount;
                    continue;
                }
                if (runCount > 0) {
                    WriteCount(runCount);
                }
                runStart = row + x;
                runValue = v;
                runCount = 1;
                continue;
            }
            if (v == runValue) {
                ++runCount;
            } else {
                // Marks go only into words already scanned, and the comparison uses the saved
                // runValue, so writing them cannot disturb the rest of the row.
                WriteCount(runCount);
                runStart = row + x;
                runValue = v;
                runCount = 1;
            }
        }
        // The words right of the box either lengthen a closing white run or form a white run of
        // their own, so the counts of an inked row add up to rowWords.
        const int tail = rowWords - 1 - right;
        if (tail > 0) {
            if (runValue == white) {
                runCount += tail;
            } else {
                WriteCount(runCount);
                runStart = row + right + 1;
                runValue = white;
                runCount = tail;
            }
        }
        if (rowState == 0) {
            mark_blank(runStart);
        } else {
            WriteCount(runCount);
        }
    }
    for (int y = bottom + 1; y < lineCount; ++y) {
        mark_blank(pixels + size_t(y) * rowWords);
    }
    return found;
}

CGBand::~CGBand()
{
    FreeEnvironment();
    // During a pseudo-grey pass two environments exist: the grey one in env, freed above, and the
    // parked colour one.
    if (parkedEnv != nullptr) {
        delete parkedEnv;
        parkedEnv = nullptr;
    }
    IMMDMem_Free(pixels);
    IMMDMem_Free(workBuffer);
    delete output;
    delete continuity;
    delete layer;
}

CEnvironment* CGBand::Env() const
{
    if (env == nullptr) {
        return nullptr;
    }
    // env is a void pointer, so it must be cast to the exact type that was stored before it is
    // converted to the shared base; a direct cast to CEnvironment would skip any base offset.
    if (envIsGray) {
        return static_cast<CGrayEnvironment*>(env);
    }
    return static_cast<CRGBXEnvironment*>(env);
}

void CGBand::FreeEnvironment()
{
    if (env != nullptr) {
        if (envIsGray) {
            delete static_cast<CGrayEnvironment*>(env);
        } else {
            delete static_cast<CRGBXEnvironment*>(env);
        }
    }
    env = nullptr;
    envIsGray = false;
}

// Meant for a fresh object, since earlier pointers are overwritten without being freed. If one
// allocation fails, the destructor releases the other.
uint16_t CGBand::InitGBand(uint64_t outputContext, IMMDOutputProc proc, uint32_t flags,
                           uint32_t printModeValue)
{
    layer = nullptr;
    output = new CColorHBOutput(outputContext, proc);
    if ((flags & kCapLineArt) != 0) {
        continuity = new CContinuity2Bit();
    } else {
        continuity = new CContinuity1Bit();
    }
    if (output == nullptr || continuity == nullptr) {
        return kIMMDNoMemory;
    }
    capabilityFlags = flags;
    printMode = printModeValue;
    // A width of 0 is what IsInitState reports as not yet set up; the failure paths of the buffer
    // calls return to it.
    width = 0;
    return 0;
}

uint16_t CGBand::MakeEnvironment(const unsigned char* tags, int tagCount)
{
    // Page space 1 gets the grey environment and every other value the RGBX one. The grey one is
    // sized here, so SetBandSize must have run.
    if (pageSpace == 1) {
        auto* g = new CGrayEnvironment();
        if (g == nullptr) {
            return kIMMDNoMemory;
        }
        g->quantization = 0;
        g->InitEnvironment(width, lines);
        env = g;
        envIsGray = true;
    } else {
        auto* c = new CRGBXEnvironment(tags, tagCount);
        if (c == nullptr) {
            return kIMMDNoMemory;
        }
        env = c;
        envIsGray = false;
    }
    return 0;
}

uint64_t CGBand::SetBandSize(int32_t w, int32_t l, uint32_t mode)
{
    width = w;
    lines = l;
    pageMode = mode;
    rowBytes = CalcBandWidthBytes(capabilityFlags, pageSpace, w);
    rowWords = rowBytes / 4;
    return uint64_t(uint32_t(rowBytes)) * uint64_t(uint32_t(lines));
}

uint16_t CGBand::AllocBuffer(int32_t w, int32_t l, IMMDPageSpace space, uint32_t mode,
                             const unsigned char* tags, int tagCount)
{
    pageSpace = space;
    const uint64_t bytes = SetBandSize(w, l, mode);
    // An empty band and one too large for a 32-bit size are both reported as lack of memory.
    if (bytes == 0 || bytes > 0xFFFFFFFFull) {
        width = 0;
        return kIMMDNoMemory;
    }
    bufferBytes = static_cast<uint32_t>(bytes);
    pixels = static_cast<uint8_t*>(IMMDMem_Alloc(bufferBytes, 0));
    if (pixels == nullptr) {
        width = 0;
        bufferBytes = 0;
        return kIMMDNoMemory;
    }
    const uint16_t status = MakeEnvironment(tags, tagCount);
    if (status != 0) {
        IMMDMem_Free(pixels);
        pixels = nullptr;
        width = 0;
        bufferBytes = 0;
    }
    return status;
}

uint16_t CGBand::ResetBuffer(int32_t w, int32_t l, IMMDPageSpace space, uint32_t mode,
                             const unsigned char* tags, int tagCount)
{
    // With the page space unchanged the environment is kept and only the pixels may be replaced;
    // the Prepare call later refreshes the boxes for the new size.
    if (space == pageSpace && pixels != nullptr && env != nullptr) {
        if (w != width || l != lines) {
            // The old pixels go first, so two band buffers are never held at once; their content
            // is lost even if the new allocation fails.
            IMMDMem_Free(pixels);
            pixels = nullptr;
            const uint64_t bytes = SetBandSize(w, l, mode);
            bufferBytes = bytes > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(bytes);
            if (bufferBytes != 0) {
                pixels = static_cast<uint8_t*>(IMMDMem_Alloc(bufferBytes, 0));
            }
            if (pixels == nullptr) {
                // With pixels and environment both gone, the next call takes the full AllocBuffer
                // path.
                FreeEnvironment();
                width = 0;
                bufferBytes = 0;
                return kIMMDNoMemory;
            }
        }
        pageMode = mode;
        if (!envIsGray) {
            RGBXEnv()->SetParamEx(tags, tagCount);
        }
        return 0;
    }
    IMMDMem_Free(pixels);
    pixels = nullptr;
    FreeEnvironment();
    return AllocBuffer(w, l, space, mode, tags, tagCount);
}

// Expects a colour environment in env. It is parked rather than freed, so its tags and settings
// return unchanged, and a second call while one is parked does nothing.
uint16_t CGBand::ChangeToPseudoGrayEnv()
{
    if (parkedEnv != nullptr) {
        return 0;
    }
    auto* g = new CGrayEnvironment();
    if (g == nullptr) {
        return kIMMDNoMemory;
    }
    g->quantization = env != nullptr ? RGBXEnv()->quantization : 0;
    g->InitEnvironment(width, lines);
    parkedEnv = RGBXEnv();
    env = g;
    envIsGray = true;
    // One byte per pixel, rounded up to a multiple of 8: a width of 1001 gives 1008 bytes, or 252
    // words. The pixel buffer and bufferBytes keep their colour size.
    rowBytes = (width + 7) & ~7;
    rowWords = rowBytes / 4;
    return 0;
}

// Restores the environment and the colour row pitch but not the pixels, which still hold grey
// bytes until PrepareSpread fills them.
void CGBand::RecoverToColorEnv()
{
    if (parkedEnv == nullptr) {
        return;
    }
    delete GrayEnv();
    env = parkedEnv;
    envIsGray = false;
    parkedEnv = nullptr;
    rowBytes = CalcBandWidthBytes(capabilityFlags, 0, width);
    rowWords = rowBytes / 4;
}

void CGBand::PrepareSpread(CFontCache* glyphs, CPatternControl* patterns,
                           CIndexTableControl* tables)
{
    CRGBXEnvironment* e = RGBXEnv();
    e->InitEnvironment(width, lines);
    // The rows are one block (colour rows are a multiple of 8 bytes): one fill of the
    // background word over the band, at the speed of the C library's wide fill.
    assert(rowBytes == rowWords * 4);
    // wchar_t is 32 bits wide on Linux but 16 on Windows, where this stops the build.
    static_assert(sizeof(wchar_t) == sizeof(uint32_t), "the band is filled by 32-bit words");
    // Padding words at the row ends are filled too, which the white test and the run marks rely
    // on.
    const size_t words = size_t(rowWords) * size_t(lines > 0 ? lines : 0);
    std::wmemset(reinterpret_cast<wchar_t*>(pixels), static_cast<wchar_t>(e->backgroundWord),
                 words);
    drawn = 0;
    kinds = 0;
    glyphCache = glyphs;
    patternCache = patterns;
    indexTableCache = tables;
}

void CGBand::PrepareGraySpread(CFontCache* glyphs, CPatternControl* patterns,
                               CIndexTableControl* tables)
{
    GrayEnv()->InitEnvironment(width, lines);
    // Fills the whole allocation, which in a pseudo-grey pass is more than the grey rows take up.
    std::memset(pixels, 255, bufferBytes);
    drawn = 0;
    kinds = 0;
    glyphCache = glyphs;
    patternCache = patterns;
    indexTableCache = tables;
}

int CGBand::CheckWHITE(int count, const uint32_t* words)
{
    for (int i = 0; i < count; ++i) {
        // The tag byte is masked off, so white counts as blank whatever its tag. The scan stops at
        // the first coloured word.
        if ((words[i] & 0xFFFFFFu) != 0xFFFFFFu) {
            return -1;
        }
    }
    return 0;
}

int CGBand::CheckWHITEGray(int count, const uint32_t* words)
{
    for (int i = 0; i < count; ++i) {
        // Each word holds four grey pixels, all of which must be 255.
        if (words[i] != 0xFFFFFFFFu) {
            return -1;
        }
    }
    return 0;
}

uint16_t CGBand::OutputImage(unsigned short type)
{
    Rect box{0, 0, static_cast<int16_t>(lines - 1), static_cast<int16_t>(rowWords - 1)};
    return output->OutputData(type, bandNumber, pixels, bufferBytes, &box);
}

uint16_t CGBand::OutputImage(unsigned short type, Rect* drawnArea)
{
    // The host receives a pointer to two boxes: the full band first, then the drawn area.
    Rect boxes[2] = {{0, 0, static_cast<int16_t>(lines - 1), static_cast<int16_t>(rowWords - 1)},
                     *drawnArea};
    return output->OutputData(type, bandNumber, pixels, bufferBytes, boxes);
}

uint16_t CGBand::OutputImageDirectly(unsigned short type, Rect* drawnArea)
{
    return output->OutputData(type, bandNumber, pixels,
                              static_cast<unsigned int>(rowWords) * lines * 4u, drawnArea);
}

uint16_t CGBand::OutputGrayImage()
{
    // Grey pixels are single bytes, so the right edge counts bytes where the colour calls count
    // words.
    Rect box{0, 0, static_cast<int16_t>(lines - 1), static_cast<int16_t>(rowBytes - 1)};
    return output->OutputData(kBandMixed, bandNumber, pixels,
                              static_cast<unsigned int>(rowWords) * 4u * lines, &box);
}

uint16_t CGBand::OutputPseudoGrayImage()
{
    Rect box{0, 0, static_cast<int16_t>(lines - 1), static_cast<int16_t>(rowWords - 1)};
    // The size comes from the rows in force, because bufferBytes still holds the colour size
    // during this pass.
    return output->OutputData(kBandPseudoGray, bandNumber, pixels,
                              static_cast<unsigned int>(rowWords) * lines * 4u, &box);
}

namespace {

// Union of two drawn-area boxes, each taken only where it is not empty in that direction.
CBoundingBox union_box(const CBoundingBox& a, const CBoundingBox& b)
{
    // Each direction is merged by itself. An inverted range in a, such as 799 to 0, is replaced by
    // b's 10 to 20; taking the minimum and maximum would also work there, but an inverted b must
    // not be merged at all.
    CBoundingBox u = a;
    if (b.left <= b.right) {
        if (u.left > u.right) {
            u.left = b.left;
            u.right = b.right;
        } else {
            if (b.left < u.left) u.left = b.left;
            if (b.right > u.right) u.right = b.right;
        }
    }
    if (b.top <= b.bottom) {
        if (u.top > u.bottom) {
            u.top = b.top;
            u.bottom = b.bottom;
        } else {
            if (b.top < u.top) u.top = b.top;
            if (b.bottom > u.bottom) u.bottom = b.bottom;
        }
    }
    return u;
}

Rect rect_of(const CBoundingBox& b)
{
    // The order changes from left, right, top, bottom to top, left, bottom, right, and the values
    // are narrowed to 16 bits.
    return Rect{static_cast<int16_t>(b.top), static_cast<int16_t>(b.left),
                static_cast<int16_t>(b.bottom), static_cast<int16_t>(b.right)};
}

}  // namespace

uint16_t CGBand::EndBand()
{
    CRGBXEnvironment* e = RGBXEnv();
    // The layer goes in before the drawn test, so a band without any page drawing is still sent
    // when the layer reaches it.
    if ((capabilityFlags & kCapBandLayer) != 0 && layer != nullptr) {
        CBoundingBox box = e->drawnBox;
        if (layer->Insert(width, lines, rowWords, reinterpret_cast<uint32_t*>(pixels), bandNumber,
                          &box) != 0) {
            e->drawnBox.Widen(box.left, box.right, box.top, box.bottom);
            drawn = 1;
            kinds |= 2;
        }
    }
    if (drawn != 1) {
        return 0;
    }
    auto* words = reinterpret_cast<uint32_t*>(pixels);
    if ((capabilityFlags & kCapRunMarks) != 0) {
        // The boxes must be merged before the run count, which takes everything outside its box as
        // white.
        e->drawnBox = union_box(e->drawnBox, e->drawnBox2);
        // When the host takes the drawn box, neither the run marks nor a white test is applied, so
        // a drawn band goes out even if it is all white.
        if ((capabilityFlags & kCapDrawnBox) == 0) {
            const CBoundingBox& b = e->drawnBox;
            if (continuity->CountContiLen(rowWords, lines, words, e->backgroundWord, b.top,
                                          b.bottom, b.left, b.right) == 0) {
                return 0;
            }
        }
    } else if (CheckWHITE(lines * rowWords, words) == 0) {
        return 0;
    }
    uint16_t type = kBandMixed;
    if ((capabilityFlags & kCapTypedOutput) != 0) {
        // The whole value is compared, so a combination of kinds that equals none of these
        // constants goes out as mixed.
        switch (kinds) {
        case kKindImage: type = kBandImage; break;
        case kKindGraphics: type = kBandGraphics; break;
        case kKindText: type = kBandText; break;
        case kKindLineArt: type = kBandLineArt; break;
        default: type = kBandMixed; break;
        }
    }
    Rect area = rect_of(e->drawnBox);
    // Page modes 2 to 7 skip this branch and send the band as kBandRaw with only the drawn area,
    // whatever type was chosen above.
    if (pageMode <= 1 || pageMode >= 8) {
        if ((capabilityFlags & kCapDrawnBox) == 0) {
            return OutputImage(type);
        }
        return OutputImage(type, &area);
    }
    return OutputImageDirectly(kBandRaw, &area);
}

uint16_t CGBand::EndGrayBand()
{
    CGrayEnvironment* e = GrayEnv();
    if ((capabilityFlags & kCapBandLayer) != 0 && layer != nullptr) {
        CBoundingBox box = e->drawnBox;
        if (layer->InsertGray(width, lines, rowBytes, pixels, bandNumber, &box) != 0) {
            e->drawnBox.Widen(box.left, box.right, box.top, box.bottom);
            drawn = 1;
            kinds |= 2;
        }
    }
    if (drawn != 1) {
        return 0;
    }
    // Even a band marked as drawn is dropped when all its bytes, padding included, are white.
    if (CheckWHITEGray(lines * rowWords, reinterpret_cast<const uint32_t*>(pixels)) == 0) {
        return 0;
    }
    e->drawnBox = union_box(e->drawnBox, e->drawnBox2);
    return OutputGrayImage();
}

// Applies neither the layer nor a white test: the drawn flag alone decides, so a drawn band that
// ended up white is still sent.
uint16_t CGBand::EndPseudoGrayBand()
{
    if (drawn != 1) {
        return 0;
    }
    return OutputPseudoGrayImage();
}
