// The page-language encoder stand-in, loaded by its macOS path like the filter loads it: the
// messages of a job produce a stream that reads back with the same pages and planes, the
// printing area follows the print setting, and cancel and bad records are safe.
#include "KQPPStream.h"

#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <vector>

namespace {

using SendProc = int32_t (*)(int32_t, void*, void*);

// The library is loaded on the first call and never closed, so the pointer stays good for the
// whole run. A failed load is reported once, in the test that called first, and later calls return
// the same null.
SendProc Entry()
{
    static SendProc entry = [] {
        void* library = dlopen(
            "/Library/Printers/KOLVA/InkjetPrinter2/Libraries/KQPPLib.framework/KQPPLib",
            RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(library, nullptr) << dlerror();
        return library ? reinterpret_cast<SendProc>(dlsym(library, "SendMessageToKQPPLib"))
                       : nullptr;
    }();
    return entry;
}

// These 16 bytes open every record. size counts the whole record with this header in it, and
// handle is zero for message 1, which fills it in.
struct Header {
    uint32_t size;
    uint32_t version;
    uint64_t handle;
};

// The order of the fields is the layout that the library reads, so it must not change. Each
// function receives context as its first argument, which is how the callbacks reach their Sink.
struct Procs {
    void* context;
    int32_t (*write)(void*, const uint8_t*, long*);
    int32_t (*flush)(void*, uint8_t);
    int32_t (*tab)(void*);
    int32_t (*getInfo)(void*, void*);
    int32_t (*control)(void*, void*);
};

struct Sink {
    std::vector<uint8_t> bytes;
    int flushes = 0;
    long chunk = 0;  // when set, each write takes at most this many bytes
};

// length goes both ways: it holds the bytes offered and comes back as the bytes taken. With a
// chunk of 7, an offer of 20 bytes needs three calls of 7, 7 and 6. The status is 0 even for a
// short write, so the library has to look at length.
int32_t SinkWrite(void* context, const uint8_t* bytes, long* length)
{
    auto* sink = static_cast<Sink*>(context);
    if (sink->chunk > 0 && *length > sink->chunk) {
        *length = sink->chunk;
    }
    sink->bytes.insert(sink->bytes.end(), bytes, bytes + *length);
    return 0;
}

int32_t SinkFlush(void* context, uint8_t)
{
    ++static_cast<Sink*>(context)->flushes;
    return 0;
}

// The caller owns the result and has to release it, even after a collection has retained it.
CFNumberRef Number(double value)
{
    return CFNumberCreate(nullptr, kCFNumberDoubleType, &value);
}

// Ties one library handle to the life of the object: message 1 creates it and message 2 disposes
// of it. The methods build each record as raw bytes and copy the fields to fixed offsets, so the
// tests do not depend on how a compiler would lay out a struct. Unset bytes stay zero.
class Session {
public:
    Session()
    {
        // The size of 16 is the bare header. The library writes the new handle back into this same
        // record.
        Header init{16, 0x10000, 0};
        EXPECT_EQ(Entry()(1, &init, nullptr), 0);
        EXPECT_NE(init.handle, 0u);
        mHandle = init.handle;
    }
    ~Session()
    {
        Header dispose{16, 0x10000, mHandle};
        Entry()(2, &dispose, nullptr);
    }
    // For messages that need no more than the header. The tests use 4 to end a job, 6 to end a
    // page and 8 to cancel.
    int32_t Send(int32_t message, uint32_t version = 0x10000)
    {
        Header header{16, version, mHandle};
        return Entry()(message, &header, nullptr);
    }
    int32_t StartJob(CFDictionaryRef setting, Sink* sink)
    {
        uint8_t record[152] = {};
        Header header{152, 0x10001, mHandle};
        std::memcpy(record, &header, sizeof header);
        // What goes into the record is the pointer to the dictionary, not its contents, so the
        // setting has to stay alive during the call.
        std::memcpy(record + 16, &setting, sizeof setting);
        Procs procs{sink, SinkWrite, SinkFlush, nullptr, nullptr, nullptr};
        std::memcpy(record + 64, &procs, sizeof procs);
        return Entry()(3, record, nullptr);
    }
    int32_t StartPage(CFDictionaryRef page)
    {
        uint8_t record[48] = {};
        // The record holds a pointer to this block, which lives on the stack and is valid just for
        // the duration of the call. Its bytes are all zero.
        uint8_t block[136] = {};
        Header header{48, 0x10003, mHandle};
        std::memcpy(record, &header, sizeof header);
        void* blockPointer = block;
        std::memcpy(record + 16, &blockPointer, sizeof blockPointer);
        // page may be null, which starts a page without values of its own.
        std::memcpy(record + 40, &page, sizeof page);
        return Entry()(5, record, nullptr);
    }
    int32_t Raster(const void* data, int32_t plane, uint32_t band, uint32_t firstLine,
                   uint32_t width, uint32_t lines)
    {
        uint8_t record[64] = {};
        Header header{64, 0x10001, mHandle};
        std::memcpy(record, &header, sizeof header);
        std::memcpy(record + 16, &data, sizeof data);
        // The count is in pixels and not in bytes: 16 x 4 gives 64 even for plane -1, whose pixels
        // take four bytes each. Null data gives a count of 0 while width and lines are still sent,
        // and that is how an empty plane is described.
        const uint32_t count = data != nullptr ? width * lines : 0;
        std::memcpy(record + 24, &count, 4);
        std::memcpy(record + 28, &lines, 4);
        std::memcpy(record + 32, &width, 4);
        std::memcpy(record + 40, &firstLine, 4);
        std::memcpy(record + 56, &plane, 4);
        std::memcpy(record + 60, &band, 4);
        return Entry()(7, record, nullptr);
    }
    // Message 13: rows of a plane (or one byte repeated over them), `first` a new record.
    int32_t Rows(const void* data, int32_t plane, uint32_t width, uint32_t rows, bool repeat,
                 bool first)
    {
        uint8_t record[40] = {};
        Header header{40, 0x10001, mHandle};
        std::memcpy(record, &header, sizeof header);
        std::memcpy(record + 16, &data, sizeof data);
        std::memcpy(record + 24, &rows, 4);
        std::memcpy(record + 28, &width, 4);
        std::memcpy(record + 32, &plane, 4);
        // Bit 0 asks for repetition and bit 1 starts a new record, so a repeated piece that is
        // also the first gives 3.
        const uint32_t flags = (repeat ? 1u : 0u) | (first ? 2u : 0u);
        std::memcpy(record + 36, &flags, 4);
        return Entry()(13, record, nullptr);
    }
    // Message 14: the raster record of the rows, with the fields of message 7.
    int32_t RasterFromRows(int32_t plane, uint32_t band, uint32_t firstLine, uint32_t width,
                           uint32_t lines)
    {
        // The data pointer at offset 16 stays zero, because the rows have already been handed over
        // by message 13. The count is therefore taken from width and lines alone.
        uint8_t record[64] = {};
        Header header{64, 0x10001, mHandle};
        std::memcpy(record, &header, sizeof header);
        const uint32_t count = width * lines;
        std::memcpy(record + 24, &count, 4);
        std::memcpy(record + 28, &lines, 4);
        std::memcpy(record + 32, &width, 4);
        std::memcpy(record + 40, &firstLine, 4);
        std::memcpy(record + 56, &plane, 4);
        std::memcpy(record + 60, &band, 4);
        return Entry()(14, record, nullptr);
    }
    int32_t PrintArea(CFDictionaryRef setting, double area[4])
    {
        uint8_t record[160] = {};
        Header header{160, 0x10000, mHandle};
        std::memcpy(record, &header, sizeof header);
        std::memcpy(record + 16, &setting, sizeof setting);
        int32_t status = Entry()(12, record, nullptr);
        // The four doubles start at offset 56. They are copied whatever the status is, so area is
        // overwritten on a refusal too and means something only when the result is 0.
        std::memcpy(area, record + 24 + 32, 4 * sizeof(double));
        return status;
    }

private:
    uint64_t mHandle = 0;
};

// The caller owns the dictionary and has to release it. Tests may add or remove keys before they
// pass it on.
CFMutableDictionaryRef Setting()
{
    CFMutableDictionaryRef setting = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // The dictionary retains the value, so this release drops just the reference from its
    // creation. A constant string was not created here, which is why QueueName is set without this
    // helper.
    auto set = [&](CFStringRef key, CFTypeRef value) {
        CFDictionarySetValue(setting, key, value);
        CFRelease(value);
    };
    set(CFSTR("InputResolutionH"), Number(600));
    set(CFSTR("InputResolutionV"), Number(300));
    set(CFSTR("BaseResolution"), Number(72));
    set(CFSTR("PaperSizeID"), Number(-1));
    // At 72 units to the inch, 720 is 10 inches and 576 is 8, so the vertical edge comes before
    // the horizontal one. The printing area below comes back in the same order.
    CFNumberRef edges[4] = {Number(0), Number(0), Number(720), Number(576)};  // 8 x 10 inches
    set(CFSTR("ApplicationPaperRect"),
        CFArrayCreate(nullptr, reinterpret_cast<const void**>(edges), 4, &kCFTypeArrayCallBacks));
    // The array has retained the numbers by now, so they can be let go here but not before it is
    // made.
    for (CFNumberRef edge : edges) CFRelease(edge);
    CFDictionarySetValue(setting, CFSTR("QueueName"), CFSTR("KOLVA"));
    return setting;
}

TEST(KQPPLib, AJobReadsBackPageByPage)
{
    ASSERT_NE(Entry(), nullptr);
    Session session;
    Sink sink;
    sink.chunk = 7;  // the library must go on after short writes
    CFMutableDictionaryRef setting = Setting();
    ASSERT_EQ(session.StartJob(setting, &sink), 0);

    std::vector<uint8_t> rgbx(16 * 4 * 4);
    // Steps of 7 keep neighbouring bytes different, so a shifted or lost byte shows when the band
    // is compared.
    for (size_t i = 0; i < rgbx.size(); ++i) rgbx[i] = uint8_t(i * 7);
    std::vector<uint8_t> cyan(16 * 4, 0);
    cyan[5] = 200;
    CFMutableDictionaryRef page = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFNumberRef width = Number(16);
    CFDictionarySetValue(page, CFSTR("RasterBandWidth"), width);
    CFRelease(width);

    ASSERT_EQ(session.StartPage(page), 0);
    EXPECT_EQ(session.Raster(rgbx.data(), -1, 0, 0, 16, 4), 0);
    EXPECT_EQ(session.Raster(rgbx.data(), -1, 1, 4, 16, 4), 0);
    EXPECT_EQ(session.Send(6), 0);
    // A null dictionary after a page with values shows that a page can do without them.
    ASSERT_EQ(session.StartPage(nullptr), 0);
    EXPECT_EQ(session.Raster(cyan.data(), 0, 0, 0, 16, 4), 0);
    EXPECT_EQ(session.Raster(nullptr, 1, 0, 0, 16, 4), 0) << "an empty plane";
    EXPECT_EQ(session.Send(6), 0);
    EXPECT_EQ(session.Send(4), 0);
    EXPECT_EQ(sink.flushes, 1);

    kqpp::Job job;
    std::string error;
    ASSERT_TRUE(kqpp::ReadJob(sink.bytes, &job, &error)) << error;
    EXPECT_TRUE(job.ended);
    // The number went in as a double and has to come out without decimals, as one key=value line.
    EXPECT_NE(job.settings.find("InputResolutionH=600\n"), std::string::npos);
    EXPECT_NE(job.settings.find("QueueName=KOLVA\n"), std::string::npos);
    ASSERT_EQ(job.pages.size(), 2u);
    EXPECT_EQ(job.pages[0].values, "RasterBandWidth=16\n");
    ASSERT_EQ(job.pages[0].rasters.size(), 2u);
    EXPECT_EQ(job.pages[0].rasters[1].firstLine, 4u);
    EXPECT_EQ(job.pages[0].rasters[1].bytes, rgbx);
    ASSERT_EQ(job.pages[1].rasters.size(), 2u);
    EXPECT_EQ(job.pages[1].rasters[0].rowBytes, 16u);
    EXPECT_EQ(job.pages[1].rasters[0].bytes, cyan);
    // The empty plane keeps its record, with its plane number and no bytes, and is not left out of
    // the page.
    EXPECT_TRUE(job.pages[1].rasters[1].bytes.empty());
    EXPECT_EQ(job.pages[1].rasters[1].plane, 1);
    CFRelease(page);
    CFRelease(setting);
}

TEST(KQPPLib, RowsHandedOverInPiecesWriteTheRecordOfTheWholePlane)
{
    ASSERT_NE(Entry(), nullptr);
    // The same planes sent whole (message 7) and as rows and repeated rows (13, then 14): the
    // same stream, byte for byte.
    const uint32_t width = 20, lines = 6, pitch = 24;
    // The cyan rows are padded from 20 to 24 bytes, while the rows of plane 4 follow each other at
    // 20. Mixing up the two strides would shift every row after the first.
    std::vector<uint8_t> cyan(pitch * lines, 0), kind(width * lines, 2);
    // Row 2 alone differs from the background, so the rows before and after it can be sent as
    // repeats or in larger pieces.
    for (uint32_t x = 3; x < 17; ++x) {
        cyan[2 * pitch + x] = uint8_t(x < 9 ? 40 : x * 3);
        kind[2 * width + x] = 1;
    }
    std::vector<uint8_t> streams[2];
    for (int streamed = 0; streamed < 2; ++streamed) {
        Session session;
        Sink sink;
        CFMutableDictionaryRef setting = Setting();
        ASSERT_EQ(session.StartJob(setting, &sink), 0);
        ASSERT_EQ(session.StartPage(nullptr), 0);
        // The second band shows that the rows collected for the first were used up and do not leak
        // into the next record.
        for (uint32_t band = 0; band < 2; ++band) {
            if (streamed == 0) {
                EXPECT_EQ(session.Raster(kind.data(), 4, band, band * lines, width, lines), 0);
                EXPECT_EQ(session.Raster(cyan.data(), 0, band, band * lines, width, lines), 0);
                continue;
            }
            const uint8_t two = 2, zero = 0;
            // The pieces of plane 4 add up to 1 + 1 + 3 + 1 = 6 rows and those of plane 0 to 2 + 1
            // + 3 = 6. They are interleaved on purpose: the library has to collect each plane
            // separately.
            EXPECT_EQ(session.Rows(kind.data(), 4, width, 1, false, true), 0);
            EXPECT_EQ(session.Rows(&two, 4, width, 1, true, false), 0);
            EXPECT_EQ(session.Rows(kind.data() + 2 * width, 4, width, 3, false, false), 0);
            EXPECT_EQ(session.Rows(&zero, 0, width, 2, true, true), 0);
            EXPECT_EQ(session.Rows(kind.data() + 5 * width, 4, width, 1, false, false), 0);
            EXPECT_EQ(session.Rows(cyan.data() + 2 * pitch, 0, width, 1, false, false), 0);
            EXPECT_EQ(session.Rows(&zero, 0, width, 3, true, false), 0);
            // The records are asked for in the order of the whole planes above, since the streams
            // are compared byte for byte.
            EXPECT_EQ(session.RasterFromRows(4, band, band * lines, width, lines), 0);
            EXPECT_EQ(session.RasterFromRows(0, band, band * lines, width, lines), 0);
        }
        EXPECT_EQ(session.Send(6), 0);
        EXPECT_EQ(session.Send(4), 0);
        streams[streamed] = sink.bytes;
        CFRelease(setting);
    }
    EXPECT_EQ(streams[1], streams[0]);

    // Rows that do not make up the plane, a record without rows, a plane out of range.
    Session session;
    Sink sink;
    CFMutableDictionaryRef setting = Setting();
    ASSERT_EQ(session.StartJob(setting, &sink), 0);
    ASSERT_EQ(session.StartPage(nullptr), 0);
    // Five rows are accepted as they arrive. The shortage shows only when message 14 asks for six,
    // and that refusal also discards them.
    EXPECT_EQ(session.Rows(kind.data(), 4, width, 5, false, true), 0);
    EXPECT_EQ(session.RasterFromRows(4, 0, 0, width, lines), -50) << "a row short";
    EXPECT_EQ(session.RasterFromRows(4, 0, 0, width, lines), -50) << "its rows are gone";
    EXPECT_EQ(session.Rows(kind.data(), 4, width, 6, false, true), 0);
    EXPECT_EQ(session.Raster(kind.data(), 4, 0, 0, width, lines), 0);
    EXPECT_EQ(session.RasterFromRows(4, 0, 0, width, lines), -50) << "message 7 replaced them";
    EXPECT_EQ(session.Rows(kind.data(), 5, width, 1, false, true), -50);
    CFRelease(setting);
}

TEST(KQPPLib, PrintingAreaFollowsPaperAndResolution)
{
    Session session;
    CFMutableDictionaryRef setting = Setting();
    double area[4] = {};
    ASSERT_EQ(session.PrintArea(setting, area), 0);
    // 8 x 10 inches at 600 x 300 dpi, less 1/6 inch on every side.
    EXPECT_DOUBLE_EQ(area[0], 50);
    EXPECT_DOUBLE_EQ(area[1], 100);
    // The far edges come from 10 x 300 = 3000 lines down and 8 x 600 = 4800 pixels across. A sixth
    // of an inch is 50 at 300 dpi and 100 at 600 dpi.
    EXPECT_DOUBLE_EQ(area[2], 3000 - 50);
    EXPECT_DOUBLE_EQ(area[3], 4800 - 100);

    CFDictionaryRemoveValue(setting, CFSTR("InputResolutionH"));
    EXPECT_EQ(session.PrintArea(setting, area), -50);
    EXPECT_EQ(session.PrintArea(nullptr, area), -50);
    CFRelease(setting);
}

TEST(KQPPLib, CancelStopsOutputAndBadRecordsAreRefused)
{
    Session session;
    Sink sink;
    CFMutableDictionaryRef setting = Setting();
    ASSERT_EQ(session.StartJob(setting, &sink), 0);
    // Measured after the job has started, so whatever the start itself wrote is not held against
    // the cancel.
    const size_t before = sink.bytes.size();
    EXPECT_EQ(session.Send(8), 0);
    EXPECT_EQ(session.Send(8), 0) << "cancel twice is harmless";
    // Page messages go on returning 0 after a cancel, so a caller in the middle of a page can
    // finish its sequence without handling errors.
    EXPECT_EQ(session.StartPage(nullptr), 0);
    EXPECT_EQ(session.Send(6), 0);
    EXPECT_EQ(sink.bytes.size(), before) << "nothing is written after a cancel";

    Header stale{16, 0x10000, 0x1234};
    EXPECT_EQ(Entry()(6, &stale, nullptr), -50) << "an unknown handle";
    EXPECT_EQ(Entry()(6, nullptr, nullptr), -50);
    // A size of 8 is less than the header itself, so the record is refused even for message 1,
    // which needs no handle.
    Header shortRecord{8, 0x10000, 0};
    EXPECT_EQ(Entry()(1, &shortRecord, nullptr), -50);
    EXPECT_EQ(session.Send(99), -50) << "an unknown message";
    CFRelease(setting);
}

TEST(KQPPLib, MonochromeJobsSendTheirBandAsTheKPlane)
{
    Session session;
    Sink sink;
    CFMutableDictionaryRef setting = Setting();
    CFNumberRef mono = Number(0);
    CFDictionarySetValue(setting, CFSTR("ColorID"), mono);
    CFRelease(mono);
    ASSERT_EQ(session.StartJob(setting, &sink), 0);
    std::vector<uint8_t> band(16 * 4 * 4);
    for (size_t i = 0; i < band.size(); ++i) band[i] = uint8_t(i);
    ASSERT_EQ(session.StartPage(nullptr), 0);
    // Planes 4 and 3 get the same 256 bytes. With ColorID 0 both are read as four bytes a pixel,
    // so a row is 16 * 4 = 64 bytes.
    EXPECT_EQ(session.Raster(band.data(), 4, 0, 0, 16, 4), 0);
    EXPECT_EQ(session.Raster(band.data(), 3, 0, 0, 16, 4), 0);
    EXPECT_EQ(session.Send(6), 0);
    kqpp::Job job;
    std::string error;
    // Message 4 was not sent, so this also shows that ReadJob accepts a stream that stops after a
    // finished page.
    ASSERT_TRUE(kqpp::ReadJob(sink.bytes, &job, &error)) << error;
    ASSERT_EQ(job.pages.size(), 1u);
    ASSERT_EQ(job.pages[0].rasters.size(), 2u);
    for (const kqpp::RasterRecord& r : job.pages[0].rasters) {
        EXPECT_EQ(r.rowBytes, 64u);
        EXPECT_EQ(r.bytes, band) << "the whole RGBX band, not a quarter of it";
    }
    CFRelease(setting);
}

}  // namespace
