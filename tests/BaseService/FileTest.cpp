// Files, streams, property-list files and logs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "BaseTempRoot.h"
#include "CCFData.h"
#include "CCFDictionary.h"
#include "CCFMutableArray.h"
#include "CCFMutableDictionary.h"
#include "CCFReadStream.h"
#include "CCFString.h"
#include "CCFURL.h"
#include "CCFWriteStream.h"
#include "CFILE.h"
#include "CFileLog.h"
#include "CLog.h"
#include "LogMessageWithCFString.h"
#include "UMemory.h"


// Drives the file, log, stream and property-list wrappers and checks the outcome from outside:
// file content through BaseReadFile, log output through captured standard error. Refused wrapper
// calls are expected to return -50 and successful ones 0. Wrapper objects are reused from step to
// step, so many checks depend on the state the previous step left, and content written through a
// wrapper is compared only after Close or Release. ASSERT guards the steps that later checks build
// on, EXPECT the rest.
TEST(CFILE, OpenModes)
{
    BaseTempDir dir;
    const std::string path = dir.Path("data.bin");
    CFILE file;
    EXPECT_EQ(file.Open(path.c_str(), EFileMode(6)), -50);
    // Must run before the write-mode open below creates data.bin; the same mode succeeds at the
    // end of this test, once the file exists.
    EXPECT_EQ(file.Open(path.c_str(), kFileModeRead), -50) << "r needs an existing file";
    EXPECT_FALSE(file.IsOpen());

    ASSERT_EQ(file.Open(path.c_str(), kFileModeWrite), 0);
    // A second Open on an open object returns 0 but changes nothing: the five bytes go to
    // data.bin, and "other" is not even created, which the -1 from BaseModeOf shows further down.
    EXPECT_EQ(file.Open(dir.Path("other").c_str(), kFileModeWrite), 0) << "the first stays open";
    size_t written = 0;
    ASSERT_EQ(file.WriteData("hello", 5, &written), 0);
    EXPECT_EQ(written, 5u);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(BaseModeOf(dir.Path("other")), -1);
    EXPECT_EQ(BaseReadFile(path), "hello");
    EXPECT_EQ(file.WriteData("x", 1, nullptr), -50) << "closed";

    ASSERT_EQ(file.Open(path.c_str(), kFileModeAppend), 0);
    ASSERT_EQ(file.WriteData(" you", 4, nullptr), 0);
    file.Close();
    EXPECT_EQ(BaseReadFile(path), "hello you");

    // Read-update keeps the content and starts at offset 0, so one byte replaces the h and the
    // other eight stay. A mode that truncates would leave just "J".
    ASSERT_EQ(file.Open(path.c_str(), kFileModeReadUpdate), 0);
    ASSERT_EQ(file.WriteData("J", 1, nullptr), 0);
    file.Close();
    EXPECT_EQ(BaseReadFile(path), "Jello you");

    CCFString viaString;
    viaString.SetStringEncoding(kCFStringEncodingUTF8);
    ASSERT_EQ(viaString.Create(path.c_str()), 0);
    ASSERT_EQ(file.Open(static_cast<CFStringRef>(viaString), kFileModeRead), 0);
    // Closing between the opens matters: Open on an object that is still open returns 0 without
    // opening anything, so the next check would prove nothing.
    file.Close();
    BaseURL folder(dir.Dir());
    CFStringRef name = CFSTR("data.bin");
    ASSERT_EQ(file.Open(static_cast<CFURLRef>(folder), name, kFileModeRead), 0);
    file.Close();
}

TEST(CFILE, CreatedFilesArePrivateAndLinksAreNotFollowed)
{
    BaseTempDir dir;
    // The mask is cleared so that the mode found on disk is the one Open asks for. Under a mask of
    // 077 a request for 0666 would also end up as 0600 and the check would pass for the wrong
    // reason.
    const mode_t saved = ::umask(0);
    CFILE file;
    const std::string path = dir.Path("dump.bin");
    // The status is kept and asserted only after the mask is restored, because a failing ASSERT
    // leaves the test at once and the mask belongs to the whole process.
    const OSStatus status = file.Open(path.c_str(), kFileModeWriteUpdate);
    ::umask(saved);
    ASSERT_EQ(status, 0);
    file.Close();
    EXPECT_EQ(BaseModeOf(path), 0600) << "job data is not readable or writable by others";

    const std::string target = dir.Path("target");
    BaseWriteFile(target, "keep");
    // The link leads to an existing file with content, so an open that followed it in write mode
    // would already have emptied "keep" before any data was written.
    ASSERT_EQ(::symlink(target.c_str(), dir.Path("planted").c_str()), 0);
    EXPECT_EQ(file.Open(dir.Path("planted").c_str(), kFileModeWrite), -50);
    EXPECT_EQ(BaseReadFile(target), "keep") << "a planted link does not redirect a write";
    ASSERT_EQ(file.Open(dir.Path("planted").c_str(), kFileModeRead), 0) << "reading may follow";
}

TEST(CFILE, ReadPositionAndSize)
{
    BaseTempDir dir;
    const std::string path = dir.Path("data.bin");
    std::string bytes(140, 'a');
    // The repeating alphabet ties content to offset: byte 30 is 'e', since 30 % 26 is 4. A read
    // from a neighbouring offset fails the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = char('a' + i % 26);
    }
    BaseWriteFile(path, bytes);

    CFILE file;
    ASSERT_EQ(file.Open(path.c_str(), kFileModeRead), 0);
    // The position is moved off zero first, so a GetSize that rewound the file or left it at the
    // end would be noticed; the ten bytes read next must be those from offset 30.
    ASSERT_EQ(file.SetPosition(30, SEEK_SET), 0);
    int64_t size = 0;
    ASSERT_EQ(file.GetSize(&size), 0);
    EXPECT_EQ(size, 140);
    int64_t position = 0;
    ASSERT_EQ(file.GetPosition(&position), 0);
    EXPECT_EQ(position, 30) << "GetSize leaves the position";

    char buffer[100];
    size_t got = 0;
    ASSERT_EQ(file.ReadData(buffer, 10, &got), 0);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::memcmp(buffer, bytes.data() + 30, 10), 0);

    // 40 before the end is offset 100 of 140, so a request for 100 bytes can deliver only 40. With
    // a count to report them in, that is a success.
    ASSERT_EQ(file.SetPosition(-40, SEEK_END), 0);
    ASSERT_EQ(file.ReadData(buffer, 100, &got), 0);
    EXPECT_EQ(got, 40u) << "a short read at the end counts the bytes read";

    // The last read ran to the end, so the same position is set again to repeat the short read,
    // this time without a count.
    ASSERT_EQ(file.SetPosition(-40, SEEK_END), 0);
    EXPECT_EQ(file.ReadData(buffer, 100, nullptr), -50)
        << "without a count a short read must not pass for a whole one";
    ASSERT_EQ(file.SetPosition(0, SEEK_SET), 0);
    EXPECT_EQ(file.ReadData(buffer, 100, nullptr), 0);

    ASSERT_EQ(file.SetPosition(0, SEEK_SET), 0);
    CCFData whole;
    // A size of 0 does not mean an empty read: with the position back at 0 it delivers all 140
    // bytes.
    ASSERT_EQ(file.ReadData(&whole, 0, &got), 0);
    EXPECT_EQ(got, 140u);
    ASSERT_EQ(whole.GetLength(), 140);
    EXPECT_EQ(std::memcmp(whole.GetBytePtr(), bytes.data(), 140), 0);
    EXPECT_EQ(file.SetPosition(-1, SEEK_SET), -50);

    CFILE closed;
    EXPECT_EQ(closed.GetSize(&size), -50);
    EXPECT_EQ(closed.ReadData(buffer, 1, &got), -50);

    BaseWriteFile(dir.Path("empty"), "");
    CFILE empty;
    ASSERT_EQ(empty.Open(dir.Path("empty").c_str(), kFileModeRead), 0);
    // The data object still holds 140 bytes from the earlier read, so length 0 shows that an empty
    // file replaces the old content and counts as success.
    ASSERT_EQ(empty.ReadData(&whole, 0, &got), 0);
    EXPECT_EQ(whole.GetLength(), 0);
}

TEST(Log, WritesGoToStandardErrorOnly)
{
    CLog log;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Of the three overloads only the C string leaves a trace in the base class; the string object
    // and the raw bytes are dropped, so the captured text is exactly "job text".
    log.Write("job text");
    log.Write(CFSTR("ignored"));
    log.Write("raw", 3);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "") << "standard output carries the printer data";
    EXPECT_EQ(err, "job text");

    // Captures what WriteLog passes to the raw overload. The using declaration keeps the other
    // Write overloads visible, which the override would otherwise hide.
    struct Recorder : CLog {
        using CLog::Write;
        void Write(const void* bytes, size_t count) override
        {
            // Assigning keeps only the latest call, so the check below also shows that the text
            // and its two zero bytes arrive in one write.
            mBytes.assign(static_cast<const char*>(bytes), count);
        }
        std::string mBytes;
    } recorder;
    recorder.WriteLog(CFSTR("h\xC3\xA9"));
    // The length 5 is spelled out because a string built from the literal alone would stop at the
    // first zero: one byte for h, two for the accented letter, two zeros.
    EXPECT_EQ(recorder.mBytes, std::string("h\xC3\xA9\0\0", 5)) << "UTF-8 and two zero bytes";
    // A marker tells "not called" from "called with no bytes", which would leave the field empty.
    recorder.mBytes = "untouched";
    recorder.WriteLog(CFSTR(""));
    EXPECT_EQ(recorder.mBytes, "untouched") << "an empty string writes nothing";

    BaseTempDir dir;
    CFileLog fileLog;
    ASSERT_EQ(fileLog.Open(dir.Path("log.txt").c_str(), kFileModeWrite), 0);
    fileLog.Write("text");
    fileLog.Close();
    EXPECT_EQ(BaseReadFile(dir.Path("log.txt")), "") << "the filter writes nothing to file logs";
    EXPECT_FALSE(CFileLog::sDefaultFileLog.IsOpen());
}

TEST(Log, TaggedLineFitsOrIsDropped)
{
    struct LineCase { size_t bytes; bool printed; };
    // The limit applies to the message without its tag: 2047 bytes still print, as a line of 7 +
    // 2047 + 1 = 2055 bytes. One byte more and the whole line is dropped, not cut short.
    const LineCase kCases[] = {{0, true}, {2047, true}, {2048, false}, {5000, false}};
    for (const LineCase& c : kCases) {
        SCOPED_TRACE(c.bytes);
        const std::string message(c.bytes, 'm');
        testing::internal::CaptureStderr();
        LogMessageWithCFString("ERROR", CFSTR("%s"), message.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.printed ? "ERROR: " + message + "\n" : "");
    }

    CFStringRef format = CFStringCreateWithCString(kCFAllocatorDefault, "%d items of %@",
                                                   kCFStringEncodingUTF8);
    // Creation gives one reference and this a second. The call uses one up, so the count goes from
    // 2 to 1; without the extra reference the format could be gone before its count is read.
    // Constant strings, as passed in the loop above, are not freed and need no such care.
    CFRetain(format);
    testing::internal::CaptureStderr();
    LogMessageWithCFString("TAG", format, 3, CFSTR("paper"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "TAG: 3 items of paper\n");
    EXPECT_EQ(CFGetRetainCount(format), 1) << "the function consumed one reference";
    CFRelease(format);

    testing::internal::CaptureStderr();
    // A size that cannot be met gives a null pointer as well as the logged line, so callers have
    // to check the result.
    void* block = allocMem(-1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Out of memory\n");
    EXPECT_EQ(block, nullptr);
    block = allocMem(64);
    ASSERT_NE(block, nullptr);
    freeMem(block);
}

TEST(Streams, ReadWholeFilesAndCreate)
{
    BaseTempDir dir;
    BaseWriteFile(dir.Path("empty"), "");
    CCFReadStream stream;
    ASSERT_EQ(stream.CreateWithFile(BaseURL(dir.Path("empty"))), 0);
    CCFData data;
    // An empty file must give a valid object of length 0, so that callers can tell it from a
    // failed read.
    ASSERT_EQ(stream.Read(&data), 0);
    ASSERT_TRUE(data.IsValid());
    EXPECT_EQ(data.GetLength(), 0);

    // Larger than one chunk, so the loop appends twice.
    std::string big(1048576 + 1000, 'z');
    // Index 1048576 is the first byte after the first chunk, so a second append that was lost or
    // misplaced would show here.
    big[1048576] = 'Q';
    BaseWriteFile(dir.Path("big"), big);
    ASSERT_EQ(stream.CreateWithFile(BaseURL(dir.Path("big"))), 0);
    ASSERT_EQ(stream.Read(&data), 0);
    ASSERT_EQ(data.GetLength(), CFIndex(big.size()));
    EXPECT_EQ(data.GetBytePtr()[1048576], 'Q');

    // The failed create also drops the stream held from the step before, and the emptied wrapper
    // can still be asked for bytes.
    EXPECT_EQ(stream.CreateWithFile(BaseURL(dir.Path("missing"))), -50);
    EXPECT_FALSE(stream.IsValid());
    EXPECT_FALSE(stream.HasBytesAvailable());

    CCFWriteStream out;
    ASSERT_EQ(out.CreateWithFile(BaseURL(dir.Path("new")), true, false), 0)
        << "the delete flag on a missing path still creates";
    CCFData bytes;
    ASSERT_EQ(bytes.CreateData(reinterpret_cast<const UInt8*>("abc"), 3), 0);
    ASSERT_EQ(out.Write(bytes), 0);
    out.Release();
    EXPECT_EQ(BaseReadFile(dir.Path("new")), "abc");

    ASSERT_EQ(out.CreateWithFile(BaseURL(dir.Path("new")), false, true), 0);
    ASSERT_EQ(out.Write(bytes), 0);
    out.Release();
    EXPECT_EQ(BaseReadFile(dir.Path("new")), "abcabc") << "append";

    // The file holds six bytes at this point. Writing "abc" over its start would leave "abcabc",
    // so a result of three bytes proves that the old file was removed.
    ASSERT_EQ(out.CreateWithFile(BaseURL(dir.Path("new")), true, false), 0);
    ASSERT_EQ(out.Write(bytes), 0);
    out.Release();
    EXPECT_EQ(BaseReadFile(dir.Path("new")), "abc") << "deleted first";
}

TEST(PropertyList, WrittenAndReadInBothForms)
{
    BaseTempDir dir;
    CCFMutableDictionary dict;
    ASSERT_EQ(dict.CreateMutableDictionary(), 0);
    // Number, non-ASCII text, nested array and boolean are mixed so that a type or encoding lost
    // in either form breaks the equality checks below.
    ASSERT_EQ(dict.SetValue(CFSTR("Copies"), 3), 0);
    ASSERT_EQ(dict.SetValue(CFSTR("Name"), CFSTR("caf\xC3\xA9")), 0);
    CCFMutableArray list;
    ASSERT_EQ(list.CreateMutableArray(), 0);
    ASSERT_EQ(list.AppendValue(CFSTR("one")), 0);
    ASSERT_EQ(list.AppendValue(kCFBooleanTrue), 0);
    ASSERT_EQ(dict.SetValue(CFSTR("List"), list.GetTypeRef()), 0);

    struct FormatCase { CFPropertyListFormat format; const char* name; const char* magic; };
    const FormatCase kCases[] = {
        {kCFPropertyListXMLFormat_v1_0, "dump.plist", "<?xml"},
        {kCFPropertyListBinaryFormat_v1_0, "prefs.plist", "bplist"},
    };
    for (const FormatCase& c : kCases) {
        SCOPED_TRACE(c.name);
        BaseURL url(dir.Path(c.name));
        ASSERT_EQ(dict.WriteToFile(url, c.format), 0);
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the file begins with the magic. This checks the form on disk without relying on
        // the reader.
        EXPECT_EQ(BaseReadFile(dir.Path(c.name)).rfind(c.magic, 0), 0u);

        CCFDictionary back;
        // Neither form has the value 0, so a match with c.format shows that the reader filled it
        // in.
        CFPropertyListFormat format = 0;
        ASSERT_EQ(back.CreatePropertyList(static_cast<CFURLRef>(url),
                                          kCFPropertyListImmutable, &format),
                  0);
        EXPECT_EQ(format, c.format);
        EXPECT_TRUE(CFEqual(back.GetTypeRef(), dict.GetTypeRef()));
        int copies = 0;
        EXPECT_EQ(back.GetValue(CFSTR("Copies"), &copies), 0);
        EXPECT_EQ(copies, 3);

        CCFString path;
        path.SetStringEncoding(kCFStringEncodingUTF8);
        ASSERT_EQ(path.Create(dir.Path(c.name).c_str()), 0);
        CCFDictionary byPath;
        ASSERT_EQ(byPath.CreatePropertyList(static_cast<CFStringRef>(path),
                                            kCFPropertyListMutableContainers),
                  0);
        // Equality looks at content, not mutability, so a list read with mutable containers still
        // matches.
        EXPECT_TRUE(CFEqual(byPath.GetTypeRef(), dict.GetTypeRef()));

        CFDataRef bytes = CFPropertyListCreateData(kCFAllocatorDefault, dict, c.format, 0,
                                                   nullptr);
        ASSERT_NE(bytes, nullptr);
        CCFDictionary fromData;
        ASSERT_EQ(fromData.CreatePropertyList(bytes, kCFPropertyListImmutable), 0);
        EXPECT_TRUE(CFEqual(fromData.GetTypeRef(), dict.GetTypeRef()));
        CFRelease(bytes);
    }

    // The text breaks off inside an element, so the file can be read but not parsed. The missing
    // file and the eight bytes without a dictionary return the same -50, so the code alone does
    // not tell the causes apart.
    BaseWriteFile(dir.Path("broken.plist"), "<?xml version=\"1.0\"?><plist><dict><key>");
    CCFDictionary broken;
    CCFString error;
    EXPECT_EQ(broken.CreatePropertyList(static_cast<CFURLRef>(BaseURL(dir.Path("broken.plist"))),
                                        kCFPropertyListImmutable, nullptr, &error),
              -50);
    EXPECT_FALSE(broken.IsValid());
    EXPECT_EQ(broken.CreatePropertyList(static_cast<CFURLRef>(BaseURL(dir.Path("none.plist"))),
                                        kCFPropertyListImmutable),
              -50);
    CCFData garbage;
    ASSERT_EQ(garbage.CreateData(reinterpret_cast<const UInt8*>("nonsense"), 8), 0);
    EXPECT_EQ(broken.CreatePropertyList(static_cast<CFDataRef>(garbage), 0), -50);
}
