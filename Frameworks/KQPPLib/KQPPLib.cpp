// The stand-in page-language encoder: answers the filter's numbered messages and writes the
// documented byte stream (README.md) through the I/O procedures of the start-job message.
#include "KQPPStream.h"

#include <CoreFoundation/CoreFoundation.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using OSStatus = int32_t;
// kParamErr answers a malformed record, an unknown handle or an unknown message. kMemErr also
// covers a full session table and any exception caught at the entry point.
constexpr OSStatus kParamErr = -50;
constexpr OSStatus kMemErr = -108;
constexpr OSStatus kIOErr = -36;

// The filter's records, as it lays them out (little-endian, naturally aligned).
struct RecordHeader {
    // The caller's own record size. dispatch compares it with the struct a message needs before it
    // casts the pointer.
    uint32_t size;
    uint32_t version;
    // Written by message 1 and read back from the header of every later message.
    uint64_t handle;
};
// These assertions pin the layout at compile time. Records arrive as untyped pointers, so a field
// that moved would be read from the wrong offset without any error.
static_assert(sizeof(RecordHeader) == 16);

struct SIOProcs {
    void* context;
    // length goes in as the bytes offered and comes back as the bytes taken, which may be fewer.
    OSStatus (*write)(void* context, const uint8_t* bytes, long* length);
    OSStatus (*flush)(void* context, uint8_t mode);
    OSStatus (*tab)(void* context);
    OSStatus (*getInfo)(void* context, void* info);
    OSStatus (*control)(void* context, void* element);
};
static_assert(sizeof(SIOProcs) == 48);

// The offsets add up as 16 for the header, 8 for the pointer and 40 reserved bytes, which puts
// procs at 64. Its 48 bytes, then 8 and 32, make 152.
struct StartJobRecord {
    RecordHeader header;
    CFDictionaryRef printSetting;
    uint8_t zero1[40];
    SIOProcs procs;
    uint64_t zero2;
    uint8_t zero3[32];
};
static_assert(offsetof(StartJobRecord, printSetting) == 16);
static_assert(offsetof(StartJobRecord, procs) == 64);
static_assert(sizeof(StartJobRecord) == 152);

struct StartPageRecord {
    RecordHeader header;
    void* pageBlock;
    uint64_t zero1;
    uint64_t zero2;
    CFDictionaryRef pageDictionary;
};
static_assert(offsetof(StartPageRecord, pageDictionary) == 40);
static_assert(sizeof(StartPageRecord) == 48);

// Shared by messages 7 and 14. Message 7 takes its pixels from data, where null means an empty
// band; message 14 ignores data, because the rows came earlier through message 13. For a band with
// pixels, pixelCount must equal width * lines.
struct RasterMessage {
    RecordHeader header;
    const uint8_t* data;
    uint32_t pixelCount;
    uint32_t lines;
    uint32_t width;
    uint32_t zero1;
    uint32_t firstLine;
    uint8_t zero2[12];
    int32_t plane;
    uint32_t band;
};
static_assert(offsetof(RasterMessage, data) == 16);
static_assert(offsetof(RasterMessage, pixelCount) == 24);
static_assert(offsetof(RasterMessage, firstLine) == 40);
static_assert(offsetof(RasterMessage, plane) == 56);
static_assert(offsetof(RasterMessage, band) == 60);
static_assert(sizeof(RasterMessage) == 64);

// Rows of one plane for the raster record that message 14 writes (message 13).
struct RasterRowsMessage {
    RecordHeader header;
    const uint8_t* data;  // the rows, or the one element repeated over them
    uint32_t rows;
    uint32_t width;       // pixels
    int32_t plane;
    uint32_t flags;       // 1: `data` is one element, repeated over the rows; 2: a new record
};
static_assert(offsetof(RasterRowsMessage, rows) == 24);
static_assert(offsetof(RasterRowsMessage, plane) == 32);
static_assert(sizeof(RasterRowsMessage) == 40);

// Both input and output: print_area reads the settings and writes its result back into area, at
// byte 56 of the record.
struct PrintAreaRecord {
    RecordHeader header;
    CFDictionaryRef printSetting;
    uint8_t area[136];  // 32: top, left, bottom, right as doubles
};
static_assert(offsetof(PrintAreaRecord, area) == 24);
static_assert(sizeof(PrintAreaRecord) == 160);

// State of one job, from message 1 to message 2. Message 3 supplies the output procedures, so it
// has to come before anything that writes a record. Message 12 has to come before message 3 if the
// print area is to appear in the job-start record. Message 5 sets the colour choice that the row
// sizes of the following raster messages depend on.
struct Session {
    SIOProcs procs{};
    bool hasProcs = false;
    bool monochromeJob = false;  // "ColorID" 0
    // The current sheet's planes 3 and 4 carry the RGBX band: the job's choice, or the
    // sheet's own "ColorMode" (1) when automatic colour decides sheet by sheet.
    bool monochrome = false;
    double areaWidth = 0;     // the printing area of message 12, in dots
    double areaHeight = 0;
    std::atomic<bool> cancelled{false};
    // The raster record is built here, packed bytes included: one block, grown to the
    // largest band, no allocation per message.
    std::unique_ptr<uint8_t[]> record;
    size_t recordCapacity = 0;  // bytes
    // Planes -1 to 4 packed as their rows come (message 13), until their record (message 14).
    struct Streamed {
        kqpp::PackStream packer;
        bool open = false;
        uint32_t width = 0;
        uint32_t rowBytes = 0;
    };
    // Indexed by plane + 1, so plane -1 uses entry 0 and plane 4 uses entry 5.
    Streamed streamed[6];
};

// Sessions live in fixed slots so that a cancel message finds its session without locking.
constexpr int kSlots = 16;
// A handle is this constant with slot + 1 in its low 16 bits: slot 0 gives 0x4B51500000000001. Low
// bits of zero are never handed out.
constexpr uint64_t kHandleMagic = 0x4B51500000000000ull;
std::atomic<Session*> gSessions[kSlots];

Session* find_session(uint64_t handle)
{
    if ((handle & 0xFFFFFFFFFFFF0000ull) != kHandleMagic) {
        return nullptr;
    }
    // Low bits of zero wrap around to a huge unsigned number here, which the range test below
    // turns into null.
    uint64_t slot = (handle & 0xFFFF) - 1;
    return slot < kSlots ? gSessions[slot].load() : nullptr;
}

std::string c_string(CFStringRef text)
{
    char buffer[1024];
    // The conversion fails if the text and its terminator do not fit in the buffer, so an overlong
    // string comes back empty, not cut short.
    if (text != nullptr && CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8)) {
        return buffer;
    }
    return {};
}

// key=value lines of the dictionary's numbers, booleans and strings, sorted by key.
std::string describe(CFDictionaryRef dictionary)
{
    // A missing dictionary gives empty text, and the caller still writes its record.
    if (dictionary == nullptr || CFGetTypeID(dictionary) != CFDictionaryGetTypeID()) {
        return {};
    }
    CFIndex count = CFDictionaryGetCount(dictionary);
    std::vector<const void*> keys(static_cast<size_t>(count));
    std::vector<const void*> values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    std::vector<std::string> lines;
    for (CFIndex i = 0; i < count; ++i) {
        if (keys[i] == nullptr || CFGetTypeID(keys[i]) != CFStringGetTypeID()) {
            continue;
        }
        std::string value;
        CFTypeID type = CFGetTypeID(values[i]);
        if (type == CFNumberGetTypeID()) {
            double number = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(values[i]), kCFNumberDoubleType, &number);
            char buffer[64];
            // Seventeen significant digits are enough to restore any double exactly.
            snprintf(buffer, sizeof buffer, "%.17g", number);
            value = buffer;
        } else if (type == CFBooleanGetTypeID()) {
            value = CFBooleanGetValue(static_cast<CFBooleanRef>(values[i])) ? "true" : "false";
        } else if (type == CFStringGetTypeID()) {
            value = c_string(static_cast<CFStringRef>(values[i]));
            // The newline separates entries, so one inside a value would look like the start of
            // another entry.
            std::replace(value.begin(), value.end(), '\n', ' ');
        } else {
            // Arrays, nested dictionaries and other types have no one-line form here and are left
            // out.
            continue;
        }
        lines.push_back(c_string(static_cast<CFStringRef>(keys[i])) + "=" + value + "\n");
    }
    // A CFDictionary returns its entries in no defined order; sorting gives the same text for the
    // same settings.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) {
        text += line;
    }
    return text;
}

// Sends the bytes in pieces of at most 1 MiB until the write procedure has taken them all. After a
// cancel it reports success without writing, so the caller can run through its remaining messages
// normally. The flag is tested once, on entry, so a record already being sent is not cut off by
// it.
OSStatus write_all(Session* session, const uint8_t* bytes, size_t size)
{
    if (session->cancelled.load()) {
        return 0;
    }
    if (!session->hasProcs || session->procs.write == nullptr) {
        return kParamErr;
    }
    size_t done = 0;
    while (done < size) {
        long length = long(std::min<size_t>(size - done, size_t(1) << 20));
        OSStatus status = session->procs.write(session->procs.context, bytes + done, &length);
        if (status != 0) {
            return status;
        }
        // A procedure that reports success but takes nothing would keep this loop running forever.
        if (length <= 0) {
            return kIOErr;
        }
        // Advances by what was taken, not by what was offered, so a short write resumes at the
        // first unsent byte.
        done += size_t(length);
    }
    return 0;
}

// Puts the tag and payload length in front of the payload and sends all of it as one buffer. The
// length does not count those 8 bytes.
OSStatus write_record(Session* session, uint32_t tag, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> record;
    record.reserve(payload.size() + 8);
    kqpp::AppendU32(&record, tag);
    kqpp::AppendU32(&record, uint32_t(payload.size()));
    record.insert(record.end(), payload.begin(), payload.end());
    return write_all(session, record.data(), record.size());
}

// Leaves *out untouched when the key is missing or is not a number. Callers rely on this by
// storing their default there first.
bool number_value(CFDictionaryRef dictionary, const char* key, double* out)
{
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    const void* value = CFDictionaryGetValue(dictionary, name);
    CFRelease(name);
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) {
        return false;
    }
    // A lossy conversion to double still gives the nearest value, which is what we want.
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, out);
    return true;
}

// The result is borrowed from the dictionary: it must not be released, and it is valid only while
// the dictionary holds it.
CFTypeRef value_of(CFDictionaryRef dictionary, const char* key)
{
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    const void* value = CFDictionaryGetValue(dictionary, name);
    CFRelease(name);
    return value;
}

// Returns null if the file cannot be opened or does not parse. Otherwise the caller owns the list
// and must release it.
CFPropertyListRef read_plist(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[8192];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    fclose(file);
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
    CFPropertyListRef list =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    return list;
}

// The paper in base-resolution units: width and height.
bool machine_paper(CFDictionaryRef setting, double* width, double* height)
{
    double id = 0;
    if (!number_value(setting, "PaperSizeID", &id)) {
        return false;
    }
    // An ID of -1 means the paper is given in the settings themselves, as top, left, bottom,
    // right. Edges 0, 0, 7016, 4961 give height 7016 and width 4961.
    if (id == -1) {
        CFTypeRef rect = value_of(setting, "ApplicationPaperRect");
        if (rect == nullptr || CFGetTypeID(rect) != CFArrayGetTypeID() ||
            CFArrayGetCount(static_cast<CFArrayRef>(rect)) != 4) {
            return false;
        }
        double edges[4];
        for (CFIndex i = 0; i < 4; ++i) {
            CFTypeRef edge = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(rect), i);
            if (CFGetTypeID(edge) != CFNumberGetTypeID()) {
                return false;
            }
            CFNumberGetValue(static_cast<CFNumberRef>(edge), kCFNumberDoubleType, &edges[i]);
        }
        *height = edges[2] - edges[0];
        *width = edges[3] - edges[1];
        return *width > 0 && *height > 0;
    }
    std::string base = c_string(static_cast<CFStringRef>(value_of(setting, "KVIJDriverBasePath")));
    std::string bundle =
        c_string(static_cast<CFStringRef>(value_of(setting, "MachineDataBundleName")));
    // Both names are needed to form the path, and a ".." in the bundle name would lead it out of
    // the Machine folder.
    if (base.empty() || bundle.empty() || bundle.find("..") != std::string::npos) {
        return false;
    }
    const std::string folder = base + "/Machine/" + bundle;
    CFPropertyListRef table = nullptr;
    // The bundle may have either of two folder layouts; the first one that yields a readable table
    // is used.
    for (const char* resources : {"/Contents/Resources/", "/Resources/"}) {
        table = read_plist(folder + resources + "PaperData.xml");
        if (table != nullptr) {
            break;
        }
    }
    if (table == nullptr) {
        return false;
    }
    bool found = false;
    char key[32];
    // The table is keyed by the ID as decimal text, so 9 is looked up as "9".
    snprintf(key, sizeof key, "%u", unsigned(long(id)));
    if (CFGetTypeID(table) == CFDictionaryGetTypeID()) {
        CFTypeRef entry = value_of(static_cast<CFDictionaryRef>(table), key);
        if (entry != nullptr && CFGetTypeID(entry) == CFDictionaryGetTypeID()) {
            CFTypeRef size = value_of(static_cast<CFDictionaryRef>(entry), "PhysicalPaperSize");
            if (size != nullptr && CFGetTypeID(size) == CFArrayGetTypeID() &&
                CFArrayGetCount(static_cast<CFArrayRef>(size)) == 2) {
                CFTypeRef w = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(size), 0);
                CFTypeRef h = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(size), 1);
                if (CFGetTypeID(w) == CFNumberGetTypeID() && CFGetTypeID(h) == CFNumberGetTypeID()) {
                    CFNumberGetValue(static_cast<CFNumberRef>(w), kCFNumberDoubleType, width);
                    CFNumberGetValue(static_cast<CFNumberRef>(h), kCFNumberDoubleType, height);
                    found = *width > 0 && *height > 0;
                }
            }
        }
    }
    // entry, size, w and h are borrowed from the table, so it can be released only after the
    // numbers have been copied out.
    CFRelease(table);
    return found;
}

OSStatus print_area(Session* session, PrintAreaRecord* record)
{
    CFDictionaryRef setting = record->printSetting;
    if (setting == nullptr || CFGetTypeID(setting) != CFDictionaryGetTypeID()) {
        return kParamErr;
    }
    double width = 0;
    double height = 0;
    if (!machine_paper(setting, &width, &height)) {
        return kParamErr;
    }
    // Stays at 600 when the settings have no base resolution. The two input resolutions have no
    // default, and their absence is an error.
    double base = 600;
    double h = 0;
    double v = 0;
    number_value(setting, "BaseResolution", &base);
    if (!number_value(setting, "InputResolutionH", &h) ||
        !number_value(setting, "InputResolutionV", &v) || base <= 0 || h <= 0 || v <= 0) {
        return kParamErr;
    }
    // Scales the paper from base units to dots, then takes a sixth of the resolution off each
    // side. A width of 4960 at base 600 and 300 dots gives right = 2480 and a margin of 50, so the
    // area runs from 50 to 2430 and is 2380 wide.
    const double right = width * h / base;
    const double bottom = height * v / base;
    const double marginH = h / 6.0;
    const double marginV = v / 6.0;
    const double area[4] = {marginV, marginH, bottom - marginV, right - marginH};
    std::memcpy(record->area + 32, area, sizeof area);
    // Kept for message 3, which adds the size to the job settings.
    session->areaWidth = area[3] - area[1];
    session->areaHeight = area[2] - area[0];
    return 0;
}

// Stores the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void put_u32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = uint8_t(value >> (8 * i));
    }
}

// Room for a raster record of `bound` bytes in the session's block.
bool record_room(Session* session, size_t bound)
{
    if (session->recordCapacity < bound) {
        // The old block goes first, so both never exist at once; its contents are not kept.
        // Zeroing the capacity before the allocation keeps it truthful if that fails.
        session->record.reset();
        session->recordCapacity = 0;
        session->record.reset(new (std::nothrow) uint8_t[bound]);
        if (session->record == nullptr) {
            return false;
        }
        session->recordCapacity = bound;
    }
    return true;
}

// Packs rows as they arrive and writes nothing; message 14 later turns them into a record. The
// first call for a plane, or one with flag 2, starts afresh, and the others append. Any failure
// after the plane is selected closes the stream, so message 14 cannot write a partial plane.
OSStatus raster_rows(Session* session, const RasterRowsMessage* message)
{
    if (message->plane < -1 || message->plane > 4 || message->width == 0 ||
        message->data == nullptr) {
        return kParamErr;
    }
    Session::Streamed& s = session->streamed[message->plane + 1];
    if (session->cancelled.load()) {
        s.open = false;
        return 0;
    }
    const uint32_t rowBytes =
        kqpp::PlaneRowBytes(message->plane, message->width, session->monochrome);
    if (!s.open || (message->flags & 2) != 0) {
        s.packer.Reset(kqpp::PlaneElementBytes(message->plane, message->width, rowBytes));
        s.open = true;
        s.width = message->width;
        s.rowBytes = rowBytes;
    } else if (s.width != message->width || s.rowBytes != rowBytes) {
        s.open = false;
        return kParamErr;
    }
    const size_t bytes = size_t(rowBytes) * message->rows;
    // With flag 1, data needs to hold just one element. For 10 rows of 300 bytes and a 3-byte
    // element, it is repeated 3000 / 3 = 1000 times.
    const bool ok = (message->flags & 1) != 0
                        ? s.packer.AppendRepeat(message->data, bytes / s.packer.ElementSize())
                        : s.packer.Append(message->data, bytes);
    if (!ok) {
        s.open = false;
        return kMemErr;
    }
    return 0;
}

// The raster record of a plane whose rows came through message 13.
OSStatus raster_from_rows(Session* session, const RasterMessage* message)
{
    if (message->plane < -1 || message->plane > 4) {
        return kParamErr;
    }
    Session::Streamed& s = session->streamed[message->plane + 1];
    const bool open = s.open;
    // Closed before any check, so the rows serve one record at most, even when this call fails.
    s.open = false;
    if (session->cancelled.load()) {
        return 0;
    }
    // The bytes collected must match the announced lines exactly. The product is taken in 64 bits
    // because 70000 * 70000 would wrap in 32 and could match a wrong count.
    if (!open || message->pixelCount == 0 || s.width != message->width ||
        uint64_t(message->width) * message->lines != message->pixelCount ||
        s.packer.Appended() != uint64_t(s.rowBytes) * message->lines) {
        return kParamErr;
    }
    size_t packed = 0;
    const uint8_t* bytes = s.packer.Finish(&packed);
    constexpr size_t kHead = 8 + 32;
    if (bytes == nullptr || !record_room(session, kHead + packed)) {
        return kMemErr;
    }
    uint8_t* out = session->record.get();
    // The second word counts what follows it: eight header words and the packed bytes. With 100
    // packed bytes it is 132, and the whole record is 140 bytes long.
    const uint32_t head[10] = {kqpp::kTagRaster,        uint32_t(32 + packed),
                               uint32_t(message->plane), message->band,
                               message->firstLine,       message->width,
                               message->lines,           message->pixelCount,
                               s.rowBytes,               uint32_t(packed)};
    for (int i = 0; i < 10; ++i) {
        put_u32(out + 4 * i, head[i]);
    }
    std::memcpy(out + kHead, bytes, packed);
    return write_all(session, out, kHead + packed);
}

OSStatus raster(Session* session, const RasterMessage* message)
{
    if (message->plane >= -1 && message->plane <= 4) {
        session->streamed[message->plane + 1].open = false;  // a whole plane replaces its rows
    }
    // An empty band is still written, as a record with a pixel count of 0 and no packed bytes.
    const bool empty = message->data == nullptr || message->pixelCount == 0;
    const uint32_t rowBytes =
        kqpp::PlaneRowBytes(message->plane, message->width, session->monochrome);
    size_t bytes = 0;
    uint32_t element = 1;
    if (!empty) {
        if (message->plane < -1 || message->plane > 4 ||
            uint64_t(message->width) * message->lines != message->pixelCount) {
            return kParamErr;
        }
        bytes = size_t(rowBytes) * message->lines;
        element = kqpp::PlaneElementBytes(message->plane, message->width, rowBytes);
    }
    if (session->cancelled.load()) {
        return 0;  // nothing more is written: no need to pack
    }
    // Tag and length, then eight header words, then the packed bytes.
    constexpr size_t kHead = 8 + 32;
    // Reserves the worst case, since packing can make data longer. That lets the packer write
    // straight into the record with no second copy.
    const size_t bound = kHead + (empty ? 0 : kqpp::PackBitsBound(bytes, element));
    if (!record_room(session, bound)) {
        return kMemErr;
    }
    uint8_t* out = session->record.get();
    const size_t packed =
        empty ? 0 : kqpp::PackBits(message->data, bytes, out + kHead, element);
    // Filled in after packing, because the packed length is not known earlier.
    const uint32_t head[10] = {kqpp::kTagRaster,        uint32_t(32 + packed),
                               uint32_t(message->plane), message->band,
                               message->firstLine,       message->width,
                               message->lines,           empty ? 0 : message->pixelCount,
                               rowBytes,                 uint32_t(packed)};
    for (int i = 0; i < 10; ++i) {
        put_u32(out + 4 * i, head[i]);
    }
    return write_all(session, out, kHead + packed);
}

// Checks the header, finds the session and hands the record to the code for that message. Message
// 1 is handled first, as it is the one message that has no session yet.
OSStatus dispatch(int32_t message, void* record)
{
    auto* header = static_cast<RecordHeader*>(record);
    if (header == nullptr || header->size < sizeof(RecordHeader)) {
        return kParamErr;
    }
    if (message == 1) {
        for (int slot = 0; slot < kSlots; ++slot) {
            // Skips slots in use without allocating. The slot may still be taken by another thread
            // before the exchange below; the loser then deletes its session and tries the next
            // slot.
            if (gSessions[slot].load() == nullptr) {
                auto* session = new (std::nothrow) Session;
                if (session == nullptr) {
                    return kMemErr;
                }
                Session* expected = nullptr;
                if (gSessions[slot].compare_exchange_strong(expected, session)) {
                    header->handle = kHandleMagic | uint64_t(slot + 1);
                    return 0;
                }
                delete session;
            }
        }
        return kMemErr;
    }
    Session* session = find_session(header->handle);
    if (session == nullptr) {
        return kParamErr;
    }
    switch (message) {
    case 2: {
        // The slot is emptied before the session is deleted, so a later lookup of this handle
        // finds null and not a dangling pointer.
        gSessions[(header->handle & 0xFFFF) - 1].store(nullptr);
        delete session;
        return 0;
    }
    case 3: {
        if (header->size < sizeof(StartJobRecord)) {
            return kParamErr;
        }
        auto* start = static_cast<StartJobRecord*>(record);
        session->procs = start->procs;
        session->hasProcs = start->procs.write != nullptr;
        double color = 1;
        // A job counts as monochrome only if it says so: with no settings or no "ColorID" it is
        // treated as colour.
        session->monochromeJob = start->printSetting != nullptr &&
                                 number_value(start->printSetting, "ColorID", &color) &&
                                 color == 0;
        session->monochrome = session->monochromeJob;
        std::vector<uint8_t> payload;
        kqpp::AppendU32(&payload, kqpp::kFormatVersion);
        std::string settings = describe(start->printSetting);
        // Both sizes are zero until message 12 has succeeded. These lines follow the sorted
        // settings and are not sorted in with them.
        if (session->areaWidth > 0 && session->areaHeight > 0) {
            char area[96];
            snprintf(area, sizeof area, "KQPP.PrintAreaHeight=%.0f\nKQPP.PrintAreaWidth=%.0f\n",
                     session->areaHeight, session->areaWidth);
            settings += area;
        }
        payload.insert(payload.end(), settings.begin(), settings.end());
        return write_record(session, kqpp::kTagJobStart, payload);
    }
    case 4: {
        OSStatus status = write_record(session, kqpp::kTagJobEnd, {});
        // Flushes only after the end record went out. The cancel test is needed because write_all
        // also returns 0 for a cancelled job.
        if (status == 0 && session->hasProcs && session->procs.flush != nullptr &&
            !session->cancelled.load()) {
            status = session->procs.flush(session->procs.context, 0);
        }
        return status;
    }
    case 5: {
        if (header->size < sizeof(StartPageRecord)) {
            return kParamErr;
        }
        CFDictionaryRef page = static_cast<StartPageRecord*>(record)->pageDictionary;
        double mode = 0;
        // Decided anew for every sheet, so one sheet's mode does not carry over to the next. A
        // "ColorMode" number wins over the job's choice in both directions; without one the job's
        // choice applies.
        session->monochrome =
            page != nullptr && CFGetTypeID(page) == CFDictionaryGetTypeID() &&
                    number_value(page, "ColorMode", &mode)
                ? mode == 1
                : session->monochromeJob;
        std::string values = describe(page);
        return write_record(session, kqpp::kTagPageStart,
                            std::vector<uint8_t>(values.begin(), values.end()));
    }
    case 6:
        return write_record(session, kqpp::kTagPageEnd, {});
    case 7:
        if (header->size < sizeof(RasterMessage)) {
            return kParamErr;
        }
        return raster(session, static_cast<RasterMessage*>(record));
    case 8:
        // Nothing resets the flag, so the session stays silent until it is closed. It is atomic
        // because a cancel may come from another thread while a record is being written.
        session->cancelled.store(true);
        return 0;
    case 13:
        if (header->size < sizeof(RasterRowsMessage)) {
            return kParamErr;
        }
        return raster_rows(session, static_cast<RasterRowsMessage*>(record));
    case 14:
        if (header->size < sizeof(RasterMessage)) {
            return kParamErr;
        }
        return raster_from_rows(session, static_cast<RasterMessage*>(record));
    case 12:
        if (header->size < sizeof(PrintAreaRecord)) {
            return kParamErr;
        }
        return print_area(session, static_cast<PrintAreaRecord*>(record));
    default:
        return kParamErr;
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t SendMessageToKQPPLib(int32_t message,
                                                                              void* record,
                                                                              void* unused) noexcept
{
    (void)unused;
    // The vectors and strings used below can throw, for example when memory runs out. An exception
    // leaving this noexcept function would end the process, so it becomes an error code.
    try {
        return dispatch(message, record);
    } catch (...) {
        return kMemErr;
    }
}
