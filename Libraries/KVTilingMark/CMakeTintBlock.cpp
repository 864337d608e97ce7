// The tint-block engine: initialisation from the ticket tables, the band loop over the rings,
// cell screening in both modes, packing and compression of the result.
#include "CMakeTintBlock.h"

#include "TBticket.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// Screens a camouflage picture and a mask into a one-bit image, band by band. InitTintBlock must
// succeed first: it loads the ticket tables, fixes the sizes and allocates the buffers, and its
// stored status stops Run and Start after a failure. Both lead to AAM_HT, which reads the whole
// camouflage and then repeats four steps per band: read the mask, screen the cells, pack the
// finished rows, rotate the rings. The rings hold three bands, each one Low matrix high, so that
// cells can reach into the bands above and below. Compression, when asked for, follows once the
// image is packed.
CMakeTintBlock* gCMakeTintBlock = nullptr;

namespace {

// Larger pictures are no tint block of a page; the limit keeps every size below in 32 bits.
constexpr uint32_t kMaxSide = 1u << 20;

// m must not be 0. With v and m up to kMaxSide the sum stays well inside 32 bits.
uint32_t round_up(uint32_t v, uint32_t m)
{
    return (v + m - 1) / m * m;
}

// The % operator keeps the sign of v, but matrix positions left of or above the picture must wrap
// upward: -1 with m 8 gives 7.
int64_t floor_mod(int64_t v, int64_t m)
{
    const int64_t r = v % m;
    return r < 0 ? r + m : r;
}

} // namespace

void* C_os_memory::os_malloc(size_t size)
{
    // A request for 0 bytes still asks for one, so a null result means failure and nothing else.
    mCount += size;
    return std::malloc(size == 0 ? 1 : size);
}

void C_os_memory::os_free(void* block)
{
    std::free(block);
    mCount = 0;
}

void C_os_memory::os_memset(void* block, int value, size_t length)
{
    std::memset(block, value & 0xff, length);
}

CMakeTintBlock::CMakeTintBlock() = default;

CMakeTintBlock::~CMakeTintBlock()
{
    // Only what init allocated: every pointer starts null.
    if (mPackedOwned) mMemory.os_free(mPacked);
    // The flags are set only where InitTintBlock allocates. After Run one of the two pointers is
    // the caller's buffer, which must not be freed here.
    if (mCompressedOwned) mMemory.os_free(mCompressed);
    // mLy is set before the rings are allocated, so it gives the right row count whenever a ring
    // exists.
    const uint32_t ringRows = 3 * mLy;
    for (uint8_t** ring : {mMaskRing, mOutRing}) {
        if (ring != nullptr) {
            for (uint32_t r = 0; r < ringRows; ++r) {
                mMemory.os_free(ring[r]);
            }
            mMemory.os_free(ring);
        }
    }
    for (void* p : {static_cast<void*>(mGreyRow), static_cast<void*>(mLowRow),
                    static_cast<void*>(mHighRow), static_cast<void*>(mGreyCol),
                    static_cast<void*>(mLowCol), static_cast<void*>(mHighCol),
                    static_cast<void*>(mGrey)}) {
        if (p != nullptr) {
            mMemory.os_free(p);
        }
    }
}

// Treats the Low matrix as an endless tiling, row by row mLx wide, so negative positions are
// valid.
int32_t CMakeTintBlock::LowAt(int64_t x, int64_t y) const
{
    return gLow_dhither_matrix[floor_mod(y, mLy) * mLx + floor_mod(x, mLx)];
}

// 200, 100 and 0 select ticket levels; other values scale the normal one in proportion, so 50
// gives half of it. A higher level lowers the Low thresholds in checkDhither_Matrix and so lets
// more dots fire.
void CMakeTintBlock::SetDataLevel(uint8_t dataLevel)
{
    switch (dataLevel) {
    case 200: mLevel = gLevel_Max; break;
    case 100: mLevel = gLevel_Normal; break;
    case 0: mLevel = gLevel_Min; break;
    default: mLevel = double(dataLevel) * gLevel_Normal / 100; break;
    }
}

// Rescales both matrices in place to the 0 to 254 range of the greys. A second call on the same
// tables would scale them twice.
void CMakeTintBlock::checkDhither_Matrix()
{
    const uint32_t thMax = uint32_t(gTh_max);
    const size_t high = size_t(gHigh_matrix_x_num) * gHigh_matrix_y_num;
    for (size_t k = 0; k < high; ++k) {
        const uint32_t t = gHigh_dhither_matrix[k];
        // 255 never fires: background greys stop at 254.
        if (t != 255) {
            // Adding half of thMax rounds to nearest: with thMax 127, entry 64 gives (16256 + 63)
            // / 127 = 128.
            gHigh_dhither_matrix[k] = uint8_t((t * 254 + thMax / 2) / thMax);
        }
    }
    // 64770 = 254 * 255: thresholds in the scale of a cell level times the level factor.
    const double scale = mLevel * double(gLow_matrix_x_num * gLow_matrix_y_num - 1);
    const size_t low = size_t(gLow_matrix_x_num) * gLow_matrix_y_num;
    for (size_t k = 0; k < low; ++k) {
        // With mLevel 255 and a matrix of 256 entries the scale is 65025, so entry 255 becomes 254
        // and entry 0 stays 0.
        const double v = double(gLow_dhither_matrix[k]) * 64770 / scale + 0.5;
        // Limits come before the cast, because converting a double outside the int32_t range is
        // undefined. 255 lies above the highest grey and cell level, so such a pixel stays off.
        if (v >= 255) {
            gLow_dhither_matrix[k] = 255;
        } else {
            gLow_dhither_matrix[k] = v <= -2147483648.0 ? INT32_MIN : int32_t(v);
        }
    }
}

// Chooses the size at which the camouflage repeats. Unless the exact size is wanted, both sides
// become multiples of the matrix's minimum period, and the candidate closest to the original
// aspect ratio wins.
void CMakeTintBlock::include_back_layer()
{
    if (exactSize != 0) {
        backWidth = camouflageWidth;
        backHeight = camouflageHeight;
        return;
    }
    // A reversed mask puts the High screen in the background, so its period counts instead of the
    // Low one.
    const uint32_t mx = uint32_t(maskReverse != 0 ? gHigh_matrix_min_x_num : gLow_matrix_min_x_num);
    const uint32_t my = uint32_t(maskReverse != 0 ? gHigh_matrix_min_y_num : gLow_matrix_min_y_num);
    const uint32_t cw = camouflageWidth, ch = camouflageHeight;
    const int64_t target = int64_t(uint64_t(ch) * 10000 / cw);
    struct candidate { uint32_t w, h; };
    // For 100 x 100 and a period of 8 x 16 the candidates are 104 x 96, 104 x 112 and 96 x 96. The
    // last keeps the ratio of 10000 exactly and is taken. Rounding down needs at least one period
    // per side, or the width divides by 0.
    const candidate c[3] = {
        {(cw + mx / 2) / mx * mx, (ch + my / 2) / my * my},  // nearest
        {round_up(cw, mx), round_up(ch, my)},                 // up
        {cw / mx * mx, ch / my * my},                         // down
    };
    int best = 0;
    int64_t bestDiff = INT64_MAX;
    for (int k = 0; k < 3; ++k) {
        const int64_t ratio = int64_t(c[k].h) * 10000 / int64_t(c[k].w);
        const int64_t diff = ratio > target ? ratio - target : target - ratio;
        if (diff < bestDiff) {  // ties keep the earlier: nearest, then up, then down
            bestDiff = diff;
            best = k;
        }
    }
    backWidth = c[best].w;
    backHeight = c[best].h;
}

int32_t CMakeTintBlock::InitTintBlock(const _t_TBConfig* config,
                                      const _t_TBcallbackFunctions* callbacks)
{
    // The lambda lets any step return early while the status is still stored in one place, where
    // Run and Start look for it.
    mInitStatus = [&]() -> int32_t {
        if (config == nullptr) return kTBBadConfig;
        if (callbacks == nullptr) return kTBBadCallbacks;
        // Has to come first: the matrix sizes, levels and thresholds used below are read from the
        // ticket tables.
        int32_t status = beginTBticket(config->inkIndex);
        if (status != 0) return status;
        mLx = uint32_t(gLow_matrix_x_num);
        mLy = uint32_t(gLow_matrix_y_num);

        maskReverse = config->maskReverse;
        inkIndex = config->inkIndex;
        screeningMode = config->screeningMode;
        outputFlags = config->outputFlags;
        exactSize = config->exactSize;
        SetDataLevel(config->dataLevel);
        // The level divides every Low threshold.
        if (!(mLevel > 0) || !std::isfinite(mLevel)) return kTBNoTicket;

        if (callbacks->maskImageLine == nullptr || callbacks->camouflageImageLine == nullptr ||
            callbacks->openOutputData == nullptr || callbacks->writeOutputData == nullptr ||
            callbacks->closeOutputData == nullptr) {
            return kTBBadCallbacks;
        }
        // The structure is copied, so the caller may drop it, but whatever userData points to must
        // outlast the runs.
        mCallbacks = *callbacks;

        maskWidth = config->maskWidth;
        maskHeight = config->maskHeight;
        camouflageWidth = config->camouflageWidth;
        camouflageHeight = config->camouflageHeight;
        if (maskWidth == 0 || maskHeight == 0 || camouflageWidth == 0 || camouflageHeight == 0 ||
            maskWidth > kMaxSide || maskHeight > kMaxSide || camouflageWidth > kMaxSide ||
            camouflageHeight > kMaxSide) {
            return kTBBadConfig;
        }
        // Without the exact size the camouflage must hold one minimum period, or the rounded
        // period could be 0.
        if (exactSize == 0) {
            const int32_t mx = maskReverse != 0 ? gHigh_matrix_min_x_num : gLow_matrix_min_x_num;
            const int32_t my = maskReverse != 0 ? gHigh_matrix_min_y_num : gLow_matrix_min_y_num;
            if (camouflageWidth < uint32_t(mx) || camouflageHeight < uint32_t(my)) {
                return kTBBadConfig;
            }
        }

        checkDhither_Matrix();
        include_back_layer();

        if (exactSize != 0) {
            mWidth = maskWidth;
            mHeight = maskHeight;
        } else {
            // Rounding up gives whole repeats of the back layer: a mask 1000 wide over a repeat of
            // 96 makes an image 1056 wide.
            mWidth = round_up(maskWidth, backWidth);
            mHeight = round_up(maskHeight, backHeight);
        }
        // The band loop needs two bands of output to start emitting.
        if (mWidth > kMaxSide || mHeight > kMaxSide || mHeight < 2 * mLy) return kTBBadConfig;

        // The ring is wider than the image because cells start one matrix to the left of it and
        // end one matrix past it. Column mRingX is image column 0; the margins take the pixels
        // that outer cells reach.
        const uint32_t cellWidth = round_up(mWidth, mLx);
        mRingX = 2 * mLx;
        mCellColumnEnd = cellWidth + 3 * mLx;
        mRingColumns = cellWidth + 4 * mLx;
        // The value that stands for background in the ring, also used wherever the image extends
        // past the mask.
        mFill = maskReverse != 0 ? 0 : 255;
        // Makes mLx + mShiftX a multiple of backWidth, so that image column 0 meets camouflage
        // column 0: widths 96 and 32 give a shift of 64, widths 24 and 32 a shift of 16.
        mShiftX = backWidth >= mLx ? backWidth - mLx : backWidth - (mLx % backWidth);
        mShiftY = backHeight >= mLy ? backHeight - mLy : backHeight - (mLy % backHeight);

        const uint32_t ringRows = 3 * mLy;
        mMaskRing = static_cast<uint8_t**>(mMemory.os_malloc(ringRows * sizeof(uint8_t*)));
        mOutRing = static_cast<uint8_t**>(mMemory.os_malloc(ringRows * sizeof(uint8_t*)));
        if (mMaskRing == nullptr || mOutRing == nullptr) return kTBOutOfMemory;
        // Cleared before any row is allocated, so the destructor can walk a ring whose rows were
        // only partly obtained.
        std::fill(mMaskRing, mMaskRing + ringRows, nullptr);
        std::fill(mOutRing, mOutRing + ringRows, nullptr);
        for (uint32_t r = 0; r < ringRows; ++r) {
            mMaskRing[r] = static_cast<uint8_t*>(mMemory.os_malloc(mRingColumns));
            mOutRing[r] = static_cast<uint8_t*>(mMemory.os_malloc(mRingColumns));
            if (mMaskRing[r] == nullptr || mOutRing[r] == nullptr) return kTBOutOfMemory;
            mMemory.os_memset(mMaskRing[r], mFill, mRingColumns);
            mMemory.os_memset(mOutRing[r], 0, mRingColumns);
        }
        mGreyRow = static_cast<const uint8_t**>(mMemory.os_malloc(ringRows * sizeof(void*)));
        mLowRow = static_cast<const int32_t**>(mMemory.os_malloc(ringRows * sizeof(void*)));
        mHighRow = static_cast<const uint8_t**>(mMemory.os_malloc(ringRows * sizeof(void*)));
        mGreyCol = static_cast<uint32_t*>(mMemory.os_malloc(mRingColumns * sizeof(uint32_t)));
        mLowCol = static_cast<uint32_t*>(mMemory.os_malloc(mRingColumns * sizeof(uint32_t)));
        mHighCol = static_cast<uint32_t*>(mMemory.os_malloc(mRingColumns * sizeof(uint32_t)));
        mGrey = static_cast<uint8_t*>(
            mMemory.os_malloc(size_t(camouflageWidth) * camouflageHeight));
        if (mGreyRow == nullptr || mLowRow == nullptr || mHighRow == nullptr ||
            mGreyCol == nullptr || mLowCol == nullptr || mHighCol == nullptr || mGrey == nullptr) {
            return kTBOutOfMemory;
        }
        const uint32_t hx = uint32_t(gHigh_matrix_x_num);
        for (uint32_t rc = 0; rc < mRingColumns; ++rc) {
            const int64_t x = int64_t(rc) - mRingX;
            // Unsigned 32-bit arithmetic, as for every sample position.
            const uint32_t bx = uint32_t(x + mLx + mShiftX) % backWidth;
            // Nearest-sample scaling from the repeat to the camouflage. The result stays below
            // camouflageWidth because backWidth is less than twice as large, which the one-period
            // check above ensures.
            mGreyCol[rc] = uint32_t((uint64_t(bx) * camouflageWidth + backWidth / 2) / backWidth);
            mLowCol[rc] = uint32_t(floor_mod(x, mLx));
            // Counted from the ring's left edge, not from image column 0; SetRowLookups adds 2 *
            // mLy to the rows to match.
            mHighCol[rc] = rc % hx;
        }

        rowBytes = (mWidth + 7) / 8;
        const uint64_t bytes = uint64_t(rowBytes) * mHeight;
        // Two sides within kMaxSide can still need 2^37 bytes, more than the 32-bit size fields
        // can hold.
        if (bytes > UINT32_MAX) return kTBBadConfig;
        imageBytes = uint32_t(bytes);
        // Streaming needs one band of packed rows, compression the whole packed image. Buffered
        // output without compression allocates nothing here, since Run supplies the memory.
        const bool buffered = (outputFlags & 2) != 0, compress = (outputFlags & 1) != 0;
        if (!buffered && !compress) {
            mPacked = static_cast<uint8_t*>(mMemory.os_malloc(size_t(rowBytes) * mLy));
            mPackedOwned = true;
            if (mPacked == nullptr) return kTBOutOfMemory;
        } else if (compress) {
            mPacked = static_cast<uint8_t*>(mMemory.os_malloc(imageBytes));
            mPackedOwned = true;
            if (mPacked == nullptr) return kTBOutOfMemory;
            if (!buffered) {
                mCompressed = static_cast<uint8_t*>(mMemory.os_malloc(imageBytes));
                mCompressedOwned = true;
                if (mCompressed == nullptr) return kTBOutOfMemory;
            }
        }
        // Centres the mask: 1000 columns in 1056 leave 28 on the left.
        mMaskOffsetX = (mWidth - maskWidth) / 2;
        mMaskOffsetY = (mHeight - maskHeight) / 2;
        return kTBNoError;
    }();
    return mInitStatus;
}

// imageBytes is also the size that a buffer passed to Run must have, compressed or not, because
// the compressor is given the same limit.
uint32_t CMakeTintBlock::GetImageInfo(_t_TBinfo* info) const
{
    if (info != nullptr) {
        info->width = mWidth;
        info->height = mHeight;
        info->rowBytes = rowBytes;
        info->imageBytes = imageBytes;
    }
    return imageBytes;
}

int32_t CMakeTintBlock::Run(void* buffer)
{
    if (mInitStatus != 0) {
        return mInitStatus;
    }
    if ((outputFlags & 2) == 0 || buffer == nullptr) {
        return kTBBadConfig;
    }
    // With compression the caller's buffer takes the compressed bytes and the packed image stays
    // in memory owned here. The pointer is kept after the run, so a later Start writes to the same
    // buffer.
    if ((outputFlags & 1) != 0) {
        mCompressed = static_cast<uint8_t*>(buffer);
    } else {
        mPacked = static_cast<uint8_t*>(buffer);
    }
    return AAM_HT();
}

int32_t CMakeTintBlock::Start()
{
    if (mInitStatus != 0) {
        return mInitStatus;
    }
    // The buffered mode needs the caller's buffer of run_TintBlock.
    if ((outputFlags & 2) != 0 && (mPacked == nullptr || ((outputFlags & 1) != 0 &&
                                                          mCompressed == nullptr))) {
        return kTBBadConfig;
    }
    return AAM_HT();
}

// Resolves the vertical wrapping once per ring row, so a pixel lookup needs no division. The
// pointers depend on mRingTop and have to be rebuilt whenever it changes.
void CMakeTintBlock::SetRowLookups()
{
    const uint32_t hx = uint32_t(gHigh_matrix_x_num), hy = uint32_t(gHigh_matrix_y_num);
    for (uint32_t r = 0; r < 3 * mLy; ++r) {
        const int64_t y = mRingTop + r;
        const uint32_t by = uint32_t(y + mLy + mShiftY) % backHeight;
        const uint32_t sy =
            uint32_t((uint64_t(by) * camouflageHeight + backHeight / 2) / backHeight);
        mGreyRow[r] = mGrey + size_t(sy) * camouflageWidth;
        mLowRow[r] = gLow_dhither_matrix + floor_mod(y, mLy) * mLx;
        mHighRow[r] = gHigh_dhither_matrix + size_t(floor_mod(y + 2 * int64_t(mLy), hy)) * hx;
    }
}

// Fills the lowest third of the mask ring with image rows top to top + mLy - 1. Rows outside the
// mask, or without a line from the callback, remain background.
void CMakeTintBlock::ReadMaskBand(uint32_t top)
{
    for (uint32_t r = 0; r < mLy; ++r) {
        const uint64_t y = uint64_t(top) + r;
        uint8_t* row = mMaskRing[2 * mLy + r];
        if (y >= mHeight) {
            std::memset(row, mFill, mCellColumnEnd);
            continue;
        }
        uint8_t* out = row + mRingX;
        // Only the image columns are rewritten; the side margins still hold the fill value set at
        // the start of the run.
        std::memset(out, mFill, mWidth);
        if (y < mMaskOffsetY || y >= uint64_t(mMaskOffsetY) + maskHeight) {
            continue;
        }
        const uint8_t* line =
            mCallbacks.maskImageLine(uint32_t(y - mMaskOffsetY), mCallbacks.userData);
        if (line == nullptr) {
            continue;
        }
        out += mMaskOffsetX;
        if (maskReverse != 0) {
            for (uint32_t x = 0; x < maskWidth; ++x) out[x] = uint8_t(255 - line[x]);
        } else {
            std::memcpy(out, line, maskWidth);
        }
    }
}

// Stands in for ReadMaskBand once the image has ended, so that cells below the last row see plain
// background.
void CMakeTintBlock::FillMaskBand()
{
    for (uint32_t r = 2 * mLy; r < 3 * mLy; ++r) {
        std::memset(mMaskRing[r], mFill, mRingColumns);
    }
}

// Grows one clustered dot per cell. Background pixels give the cell's level and its centre of
// gravity, the level gives the number of dots, and these are placed in a fixed search order around
// that centre. Pixels under the mask are compared with the High matrix directly.
void CMakeTintBlock::ScreenCellMode0(int64_t coreX, int64_t coreY)
{
    const int32_t P = gBase_cell_pixel_num;
    const int32_t Ox = gCog_serch_offset_x, Oy = gCog_serch_offset_y;
    const int8_t* rel = gBase_cell_relative_list;
    int32_t weight = 0, sumX = 0, sumY = 0;
    for (int32_t j = 0; j < P; ++j) {
        const int64_t x = coreX + rel[3 * j], y = coreY + rel[3 * j + 1];
        const int32_t g = Grey(x, y);
        if (Mask(x, y) == 255) {
            // The offsets are added before summing and removed after the division, because the
            // rounding there suits sums that are not negative.
            sumX += g * (rel[3 * j] + Ox);
            sumY += g * (rel[3 * j + 1] + Oy);
            weight += g;
        } else if (g >= High(x, y)) {
            Out(x, y) = 255;
        }
    }
    if (weight == 0) {
        return;
    }
    // The level of the whole cell, over all P pixels.
    const int32_t level = uint8_t((weight + P / 2) / P);
    int32_t target = 0;
    for (int32_t j = 0; j < P; ++j) {
        if (level >= Low(coreX + rel[3 * j], coreY + rel[3 * j + 1])) {
            target += 255;
        }
    }
    if (target == 0) {
        return;
    }
    const int32_t cx = (sumX + weight / 2) / weight - Ox;
    const int32_t cy = (sumY + weight / 2) / weight - Oy;
    // Region entries count from 1, hence the subtraction. s is the cell pixel nearest the start of
    // growth and also selects that pixel's own list of P offsets.
    const int32_t s = gBase_cell_idx_region[(cy + Oy) * gRegion_num + (cx + Ox)] - 1;
    const int64_t startX = coreX + rel[3 * s], startY = coreY + rel[3 * s + 1];
    const int8_t* search = gBase_cell_idx_search_list + size_t(s) * P * 2;
    int32_t placed = 0;
    for (int32_t k = 0; k < P; ++k) {
        const int64_t x = startX + search[2 * k], y = startY + search[2 * k + 1];
        uint8_t& dot = Out(x, y);
        // Dots already set, by the High test or by another cell, are passed over without counting
        // towards the target.
        if (dot == 255) {
            continue;
        }
        // The threshold is taken at the search offset from the core, not from the start pixel.
        if (Grey(x, y) < LowAt(coreX + search[2 * k], coreY + search[2 * k + 1])) {
            continue;
        }
        if (target - placed <= 127) {
            break;
        }
        dot = 255;
        placed += 255;
        if (placed >= target) {
            break;
        }
    }
}

// Compares pixel by pixel, so the order of cells has no effect. Only mask value 0 selects the High
// matrix here, whereas ScreenCellMode0 uses it for every value other than 255.
void CMakeTintBlock::ScreenCellMode1(int64_t coreX, int64_t coreY)
{
    const int8_t* rel = gBase_cell_relative_list;
    for (int32_t j = 0; j < gBase_cell_pixel_num; ++j) {
        const int64_t x = coreX + rel[3 * j], y = coreY + rel[3 * j + 1];
        const int32_t g = Grey(x, y);
        const int32_t threshold = Mask(x, y) == 0 ? High(x, y) : Low(x, y);
        if (g >= threshold) {
            Out(x, y) = 255;
        }
    }
}

// Visits the cells of one row of matrix tiles, from one tile left of the image to one past its
// rounded width, so that cells crossing the edges are screened too. In mode 0 the order matters,
// because growth depends on dots set before.
void CMakeTintBlock::ScreenOriginRow(int64_t y0)
{
    const int64_t lastX = int64_t(round_up(mWidth, mLx));
    const int8_t* core = gBase_cell_core_list;
    for (int64_t x0 = -int64_t(mLx); x0 <= lastX; x0 += mLx) {
        for (int32_t i = 0; i < gBase_cell_num; ++i) {
            const int64_t cx = x0 + core[2 * i], cy = y0 + core[2 * i + 1];
            if (screeningMode == 0) {
                ScreenCellMode0(cx, cy);
            } else {
                ScreenCellMode1(cx, cy);
            }
        }
    }
}

// Packs the oldest band, always at the top of the ring, with the leftmost pixel in the highest
// bit: x 10 sets 0x20 in byte 1. Streaming reuses one band buffer and returns the callback's
// status; otherwise firstRow places the rows in the whole image.
int32_t CMakeTintBlock::Write_Out_Buffer(uint32_t firstRow, uint32_t rows)
{
    const bool streaming = (outputFlags & 3) == 0;
    // Columns past the ring (possible only for very narrow cells) pack as 0.
    const uint32_t columns = std::min(rowBytes * 8, mRingColumns - mRingX);
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* ring = mOutRing[r] + mRingX;
        uint8_t* out = mPacked + size_t(rowBytes) * (streaming ? r : firstRow + r);
        std::memset(out, 0, rowBytes);
        for (uint32_t x = 0; x < columns; ++x) {
            if (ring[x] == 255) {
                out[x >> 3] |= uint8_t(0x80u >> (x & 7));
            }
        }
    }
    if (!streaming) {
        return 0;
    }
    return mCallbacks.writeOutputData(mPacked, rowBytes * rows, mWidth, rows,
                                      mCallbacks.userData);
}

void CMakeTintBlock::RotateRings()
{
    const uint32_t ringRows = 3 * mLy;
    // Only row pointers move. The oldest band goes to the bottom, where its mask rows stay stale
    // until ReadMaskBand or FillMaskBand overwrites them, so one of these must run before the next
    // screening.
    std::rotate(mMaskRing, mMaskRing + mLy, mMaskRing + ringRows);
    std::rotate(mOutRing, mOutRing + mLy, mOutRing + ringRows);
    // The whole row: dots that cells left beyond the cell column end three bands ago would
    // otherwise steer the dot growth of the right-most cells.
    for (uint32_t r = 2 * mLy; r < ringRows; ++r) {
        std::memset(mOutRing[r], 0, mRingColumns);
    }
    mRingTop += mLy;
    SetRowLookups();
}

// A failed compression leaves mProducedBytes at 0, which AAM_HT takes as the sign of failure.
void CMakeTintBlock::writeCompressData()
{
    uint32_t produced = 0;
    if (p4_rep3_compress(mPacked, rowBytes * 8, mHeight, mCompressed, imageBytes, &produced) !=
        0) {
        mProducedBytes = 0;
        return;
    }
    mProducedBytes = produced;
    if ((outputFlags & 2) == 0) {
        (void)mCallbacks.writeOutputData(mCompressed, mProducedBytes, mWidth, mHeight,
                                         mCallbacks.userData);
    }
}

int32_t CMakeTintBlock::AAM_HT()
{
    void* user = mCallbacks.userData;
    (void)mCallbacks.openOutputData(mWidth, mHeight, nullptr, user);
    // The whole picture is read in advance because its rows repeat down the image and are needed
    // again.
    for (uint32_t sy = 0; sy < camouflageHeight; ++sy) {
        const uint8_t* line = mCallbacks.camouflageImageLine(sy, user);
        uint8_t* grey = mGrey + size_t(sy) * camouflageWidth;
        for (uint32_t sx = 0; sx < camouflageWidth; ++sx) {
            // Maps 0..255 to 0..254, rounded, so that a threshold of 255 is out of reach: 255
            // gives 254 and 128 gives 127.
            grey[sx] = line == nullptr ? 0 : uint8_t((line[sx] * 254u + 127u) / 255u);
        }
    }
    // Start over: a second run sees the same rings as the first.
    for (uint32_t r = 0; r < 3 * mLy; ++r) {
        std::memset(mMaskRing[r], mFill, mRingColumns);
        std::memset(mOutRing[r], 0, mRingColumns);
    }
    mProducedBytes = 0;
    // Starting two bands above the image puts the band read first in the lowest third of the ring.
    mRingTop = -2 * int64_t(mLy);
    SetRowLookups();
    for (uint32_t a = 0; a < mHeight; a += mLy) {
        ReadMaskBand(a);
        // Screens the middle band, which has mask rows both above and below it for its cells to
        // reach.
        ScreenOriginRow(int64_t(a) - mLy);
        // The top band is finished now, since later cells start at least two bands below it. For
        // the first two rounds it still lies above the image.
        if (a >= 2 * mLy) {
            const int32_t result = Write_Out_Buffer(a - 2 * mLy, mLy);
            if (result != 0) {
                return result;
            }
        }
        RotateRings();
    }
    int32_t result = 0;
    // The first row not yet written, equal to mRingTop. With mLy 32, a height of 100 gives 64 and
    // a height of 96 gives 32.
    uint32_t e = mHeight % mLy == 0 ? (mHeight / mLy - 2) * mLy : (mHeight / mLy - 1) * mLy;
    // Two bands are still in the ring when the image ends. The second pass writes only the
    // remaining rows: 4 for a height of 100 and mLy 32.
    for (int pass = 0; pass < 2; ++pass) {
        FillMaskBand();
        ScreenOriginRow(int64_t(e) + mLy);
        const uint32_t rows = pass == 1 && mHeight % mLy != 0 ? mHeight % mLy : mLy;
        result = Write_Out_Buffer(e, rows);
        if (result != 0) {
            break;
        }
        RotateRings();
        e += mLy;
    }
    if ((outputFlags & 1) != 0) {
        writeCompressData();
        if (mProducedBytes == 0 && result == 0) {
            result = 1;  // the image did not compress into its own size
        }
    } else {
        mProducedBytes = imageBytes;
    }
    (void)mCallbacks.closeOutputData(user);
    return result;
}
