// Loading the tint-block ticket and filling the engine's tables from one ink dictionary.
#include "TBticket.h"

#include "CCFPropertyList.h"
#include "KVTilingMark.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Zero and null mean that no ink is filled in; endTBticket restores that state.
int32_t gBase_cell_pixel_num = 0;
int32_t gCog_serch_offset_x = 0;
int32_t gCog_serch_offset_y = 0;
int32_t gBase_cell_num = 0;
int8_t* gBase_cell_core_list = nullptr;
int8_t* gBase_cell_relative_list = nullptr;
int8_t* gBase_cell_idx_search_list = nullptr;
int32_t gRegion_num = 0;
uint8_t* gBase_cell_idx_region = nullptr;
int32_t gLow_matrix_x_num = 0;
int32_t gLow_matrix_y_num = 0;
int32_t gLow_matrix_min_x_num = 0;
int32_t gLow_matrix_min_y_num = 0;
int32_t* gLow_dhither_matrix = nullptr;
int32_t gHigh_matrix_x_num = 0;
int32_t gHigh_matrix_y_num = 0;
int32_t gHigh_matrix_min_x_num = 0;
int32_t gHigh_matrix_min_y_num = 0;
int32_t gTh_max = 0;
uint8_t* gHigh_dhither_matrix = nullptr;
double gLevel_Min = 0;
double gLevel_Normal = 0;
double gLevel_Max = 0;
// An owned reference with its own lifetime: the tables can be filled and freed many times while it
// stays loaded.
CFPropertyListRef gTicketDic = nullptr;

namespace {

// Sizes beyond these are no ticket of this engine; they also keep every product below in range.
constexpr int32_t kMaxMatrixSide = 1024;
constexpr int32_t kMaxCellPixels = 4096;

// The value is borrowed from the dictionary, so callers must not release it, and it is valid only
// while the ticket stays loaded. dict must not be null.
CFTypeRef value_of(CFDictionaryRef dict, const char* key)
{
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef value = CFDictionaryGetValue(dict, name);
    CFRelease(name);
    return value;
}

CFDictionaryRef dict_of(CFDictionaryRef dict, const char* key)
{
    CFTypeRef v = value_of(dict, key);
    return v != nullptr && CFGetTypeID(v) == CFDictionaryGetTypeID()
               ? static_cast<CFDictionaryRef>(v)
               : nullptr;
}

// A missing number reads as 0.
int32_t int_of(CFDictionaryRef dict, const char* key)
{
    // A value of another type also reads as 0. For pixel_num or a matrix side the later range
    // check refuses that, while for an offset or num 0 is accepted.
    CFTypeRef v = value_of(dict, key);
    int32_t n = 0;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &n);
    }
    return n;
}

double double_of(CFDictionaryRef dict, const char* key)
{
    CFTypeRef v = value_of(dict, key);
    double d = 0;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &d);
    }
    return d;
}

// The bytes of a data item, or null when it is absent or shorter than needed.
const uint8_t* data_of(CFTypeRef v, uint64_t needed)
{
    // Longer data is accepted and its tail ignored. The pointer leads into the ticket's own
    // memory, so it must not be freed or written; the callers copy from it.
    if (v == nullptr || CFGetTypeID(v) != CFDataGetTypeID()) {
        return nullptr;
    }
    CFDataRef d = static_cast<CFDataRef>(v);
    if (uint64_t(CFDataGetLength(d)) < needed) {
        return nullptr;
    }
    return CFDataGetBytePtr(d);
}

// Item k of an array of data items, or null.
const uint8_t* item_of(CFDictionaryRef dict, const char* key, int32_t k, uint64_t needed)
{
    // k must not be negative. An array with too few items gives null, which the callers treat as a
    // broken table.
    CFTypeRef v = value_of(dict, key);
    if (v == nullptr || CFGetTypeID(v) != CFArrayGetTypeID()) {
        return nullptr;
    }
    CFArrayRef a = static_cast<CFArrayRef>(v);
    if (k >= CFArrayGetCount(a)) {
        return nullptr;
    }
    return data_of(CFArrayGetValueAtIndex(a, k), needed);
}

// At least one byte is requested so that null means only a failed allocation, even for N = 0.
// endTBticket frees the block with std::free, so it must come from malloc.
template <class T>
T* copy_block(const void* source, size_t bytes)
{
    T* block = static_cast<T*>(std::malloc(bytes == 0 ? 1 : bytes));
    if (block != nullptr && bytes != 0) {
        std::memcpy(block, source, bytes);
    }
    return block;
}

// Covers three periods with the origin's own in the middle: for a period of 8, -8 to 15.
bool inside(int32_t v, int32_t period)
{
    return v >= -period && v <= 2 * period - 1;
}

// Every pixel a cell reaches must lie within one period around its origin: the rings hold
// exactly that margin. Needs the base cell and the Low matrix.
bool cell_reach_ok()
{
    // Tests core plus relative offset, then each search offset from that pixel. With Lx = 8, a
    // core x of 6 and a relative x of 5 give 11, which passes, but a search x of 5 then leads to
    // 16, past 15, and fails. With no cores the result is true.
    const int32_t P = gBase_cell_pixel_num, Lx = gLow_matrix_x_num, Ly = gLow_matrix_y_num;
    for (int32_t i = 0; i < gBase_cell_num; ++i) {
        const int32_t cx = gBase_cell_core_list[2 * i], cy = gBase_cell_core_list[2 * i + 1];
        for (int32_t j = 0; j < P; ++j) {
            const int32_t rx = cx + gBase_cell_relative_list[3 * j];
            const int32_t ry = cy + gBase_cell_relative_list[3 * j + 1];
            if (!inside(rx, Lx) || !inside(ry, Ly)) {
                return false;
            }
            const int8_t* search = gBase_cell_idx_search_list + size_t(j) * P * 2;
            for (int32_t k = 0; k < P; ++k) {
                if (!inside(rx + search[2 * k], Lx) || !inside(ry + search[2 * k + 1], Ly)) {
                    return false;
                }
            }
        }
    }
    return true;
}

} // namespace

// The file is read completely before the old ticket is touched, so a null path or a read error
// returns kTBNoTicket with the old ticket still loaded. The tables are not changed here; a new
// ticket takes effect at the next beginTBticket.
int32_t setTBticket(const char* path)
{
    if (path == nullptr) {
        return kTBNoTicket;
    }
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return kTBNoTicket;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart and
    // must be asked before fclose.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return kTBNoTicket;
    }
    // The previous ticket goes first: a file that does not parse leaves no ticket at all.
    releaseTBticket();
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
    CCFPropertyList list;
    if (data != nullptr && list.CreatePropertyList(data, kCFPropertyListImmutable) == 0) {
        CFTypeRef root = static_cast<CFTypeRef>(list);
        if (CFGetTypeID(root) == CFDictionaryGetTypeID()) {
            // The retain gives gTicketDic a reference of its own, independent of list, which ends
            // with this function. releaseTBticket gives it back.
            gTicketDic = CFRetain(root);
        }
    }
    if (data != nullptr) {
        CFRelease(data);
    }
    return gTicketDic != nullptr ? kTBNoError : kTBNoTicket;
}

// Setting null makes a second call harmless. The tables are copies and stay usable after this.
void releaseTBticket()
{
    if (gTicketDic != nullptr) {
        CFRelease(gTicketDic);
        gTicketDic = nullptr;
    }
}

// The old tables go first, so even a failed call leaves nothing of the previous ink. After an
// error a partial fill may remain until the next endTBticket, so the tables must not be used then.
int32_t beginTBticket(uint8_t inkIndex)
{
    endTBticket();
    if (gTicketDic == nullptr) {
        return kTBNoTicket;
    }
    CFDictionaryRef root = static_cast<CFDictionaryRef>(gTicketDic);
    const char* key = inkIndex == 0 ? "C" : inkIndex == 1 ? "M" : "K";
    CFDictionaryRef ink = dict_of(root, key);
    if (ink == nullptr) {
        ink = dict_of(root, "K");
    }
    if (ink == nullptr) {
        return kTBNoTicket;
    }
    TBticket reader;
    return reader.newTBticket(ink);
}

// Works on a partial fill and twice in a row, since free accepts null. gTicketDic is left alone,
// so beginTBticket can follow without reloading the file.
void endTBticket()
{
    std::free(gBase_cell_core_list);
    std::free(gBase_cell_relative_list);
    std::free(gBase_cell_idx_search_list);
    std::free(gBase_cell_idx_region);
    std::free(gLow_dhither_matrix);
    std::free(gHigh_dhither_matrix);
    gBase_cell_core_list = nullptr;
    gBase_cell_relative_list = nullptr;
    gBase_cell_idx_search_list = nullptr;
    gBase_cell_idx_region = nullptr;
    gLow_dhither_matrix = nullptr;
    gHigh_dhither_matrix = nullptr;
    gBase_cell_pixel_num = gCog_serch_offset_x = gCog_serch_offset_y = gBase_cell_num = 0;
    gRegion_num = 0;
    gLow_matrix_x_num = gLow_matrix_y_num = gLow_matrix_min_x_num = gLow_matrix_min_y_num = 0;
    gHigh_matrix_x_num = gHigh_matrix_y_num = gHigh_matrix_min_x_num = 0;
    gHigh_matrix_min_y_num = gTh_max = 0;
    gLevel_Min = gLevel_Normal = gLevel_Max = 0;
}

// The methods write straight into the globals and free nothing, so endTBticket must run before
// this or the earlier tables leak. The first failing part decides the status. The reach check
// comes last because it needs both the base cell and the Low matrix sides.
int32_t TBticket::newTBticket(CFDictionaryRef ink)
{
    if (ink == nullptr) {
        return kTBNoTicket;
    }
    CFDictionaryRef cell = dict_of(ink, "Base_cell");
    if (cell == nullptr) {
        return kTBNoBaseCell;
    }
    int32_t status = isBase_cell(cell);
    if (status != 0) {
        return status;
    }
    CFDictionaryRef low = dict_of(ink, "Low_matrix");
    if (low == nullptr) {
        return kTBNoLowMatrix;
    }
    if ((status = isLow_matrix(low)) != 0) {
        return status;
    }
    CFDictionaryRef high = dict_of(ink, "High_matrix");
    if (high == nullptr) {
        return kTBNoHighMatrix;
    }
    if ((status = isHigh_matrix(high)) != 0) {
        return status;
    }
    // A missing level reads as 0 and raises no error.
    gLevel_Min = double_of(ink, "Level_Min");
    gLevel_Normal = double_of(ink, "Level_Normal");
    gLevel_Max = double_of(ink, "Level_Max");
    // A cell that reaches beyond its margin is a broken base cell.
    return cell_reach_ok() ? kTBNoError : kTBNoBaseCell;
}

int32_t TBticket::isBase_cell(CFDictionaryRef cell)
{
    const int32_t P = int_of(cell, "pixel_num");
    const int32_t Ox = int_of(cell, "offset_x");
    const int32_t Oy = int_of(cell, "offset_y");
    const int32_t N = int_of(cell, "num");
    const int32_t R = int_of(cell, "idx_region");
    if (P < 1 || P > kMaxCellPixels || N < 0 || N > kMaxCellPixels || R < 1 || R > 256) {
        return kTBNoBaseCell;
    }
    gBase_cell_pixel_num = P;
    gCog_serch_offset_x = Ox;
    gCog_serch_offset_y = Oy;
    gBase_cell_num = N;
    gRegion_num = R;
    // These point into the ticket. Copying lets the tables be changed without altering it, so the
    // same ink can be filled again.
    const uint8_t* core = data_of(value_of(cell, "core_Array"), uint64_t(N) * 2);
    const uint8_t* rel = data_of(value_of(cell, "relative_Array"), uint64_t(P) * 3);
    if (core == nullptr || rel == nullptr) {
        return kTBNoBaseCell;
    }
    gBase_cell_core_list = copy_block<int8_t>(core, size_t(N) * 2);
    gBase_cell_relative_list = copy_block<int8_t>(rel, size_t(P) * 3);
    gBase_cell_idx_search_list = static_cast<int8_t*>(std::malloc(size_t(P) * P * 2));
    gBase_cell_idx_region = static_cast<uint8_t*>(std::malloc(size_t(R) * R));
    if (gBase_cell_core_list == nullptr || gBase_cell_relative_list == nullptr ||
        gBase_cell_idx_search_list == nullptr || gBase_cell_idx_region == nullptr) {
        return kTBNoBaseCell;
    }
    // P rows must be present, each with at least P pairs. They are joined into one block, where
    // pair k of row s starts at (s * P + k) * 2.
    for (int32_t s = 0; s < P; ++s) {
        const uint8_t* row = item_of(cell, "idx_search_Array", s, uint64_t(P) * 2);
        if (row == nullptr) {
            return kTBNoBaseCell;
        }
        std::memcpy(gBase_cell_idx_search_list + size_t(s) * P * 2, row, size_t(P) * 2);
    }
    for (int32_t y = 0; y < R; ++y) {
        const uint8_t* row = item_of(cell, "idx_region_Array", y, uint64_t(R));
        if (row == nullptr) {
            return kTBNoBaseCell;
        }
        // Entries are 1-based, so 0 is refused as well as anything above P.
        for (int32_t x = 0; x < R; ++x) {
            if (row[x] < 1 || row[x] > P) {
                return kTBNoBaseCell;
            }
        }
        std::memcpy(gBase_cell_idx_region + size_t(y) * R, row, size_t(R));
    }
    // A centre of gravity is a weighted mean of the cell's offsets shifted by Ox, Oy: when every
    // shifted offset is inside the region table, so is the mean.
    for (int32_t j = 0; j < P; ++j) {
        // With R = 16 and Ox = 8, a relative x from -8 to 7 maps to 0 to 15; 8 would give 16 and
        // is refused.
        const int32_t x = gBase_cell_relative_list[3 * j] + Ox;
        const int32_t y = gBase_cell_relative_list[3 * j + 1] + Oy;
        if (x < 0 || x >= R || y < 0 || y >= R) {
            return kTBNoBaseCell;
        }
    }
    return kTBNoError;
}

int32_t TBticket::isLow_matrix(CFDictionaryRef matrix)
{
    const int32_t Lx = int_of(matrix, "x"), Ly = int_of(matrix, "y");
    gLow_matrix_x_num = Lx;
    gLow_matrix_y_num = Ly;
    gLow_matrix_min_x_num = int_of(matrix, "min_x");
    gLow_matrix_min_y_num = int_of(matrix, "min_y");
    // A 1 x 1 matrix would divide by zero when it is rescaled.
    if (Lx < 1 || Ly < 1 || Lx > kMaxMatrixSide || Ly > kMaxMatrixSide || Lx * Ly < 2 ||
        gLow_matrix_min_x_num < 1 || gLow_matrix_min_y_num < 1 ||
        gLow_matrix_min_x_num > 65536 || gLow_matrix_min_y_num > 65536) {
        return kTBNoLowMatrix;
    }
    gLow_dhither_matrix = static_cast<int32_t*>(std::malloc(size_t(Lx) * Ly * 4));
    if (gLow_dhither_matrix == nullptr) {
        return kTBNoLowMatrix;
    }
    for (int32_t y = 0; y < Ly; ++y) {
        const uint8_t* row = item_of(matrix, "matrix", y, uint64_t(Lx) * 4);
        if (row == nullptr) {
            return kTBNoLowMatrix;
        }
        for (int32_t x = 0; x < Lx; ++x) {
            // Thresholds are stored little-endian and built byte by byte, so host order and
            // alignment do not matter: 2C 01 00 00 is 300. The unsigned casts keep a high top byte
            // from being shifted into the sign of an int.
            const uint8_t* p = row + 4 * x;
            gLow_dhither_matrix[size_t(y) * Lx + x] =
                int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                        uint32_t(p[3]) << 24);
        }
    }
    return kTBNoError;
}

int32_t TBticket::isHigh_matrix(CFDictionaryRef matrix)
{
    const int32_t Hx = int_of(matrix, "x"), Hy = int_of(matrix, "y");
    gHigh_matrix_x_num = Hx;
    gHigh_matrix_y_num = Hy;
    gHigh_matrix_min_x_num = int_of(matrix, "min_x");
    gHigh_matrix_min_y_num = int_of(matrix, "min_y");
    gTh_max = int_of(matrix, "Th_max");
    // Unlike the Low matrix, a 1 x 1 size is accepted here. Th_max must be at least 1, but the
    // thresholds are not compared with it.
    if (Hx < 1 || Hy < 1 || Hx > kMaxMatrixSide || Hy > kMaxMatrixSide || gTh_max < 1 ||
        gHigh_matrix_min_x_num < 1 || gHigh_matrix_min_y_num < 1 ||
        gHigh_matrix_min_x_num > 65536 || gHigh_matrix_min_y_num > 65536) {
        return kTBNoHighMatrix;
    }
    gHigh_dhither_matrix = static_cast<uint8_t*>(std::malloc(size_t(Hx) * Hy));
    if (gHigh_dhither_matrix == nullptr) {
        return kTBNoHighMatrix;
    }
    for (int32_t y = 0; y < Hy; ++y) {
        const uint8_t* row = item_of(matrix, "matrix", y, uint64_t(Hx));
        if (row == nullptr) {
            return kTBNoHighMatrix;
        }
        // One byte per threshold, so byte order plays no part and a row is copied whole.
        std::memcpy(gHigh_dhither_matrix + size_t(y) * Hx, row, size_t(Hx));
    }
    return kTBNoError;
}
