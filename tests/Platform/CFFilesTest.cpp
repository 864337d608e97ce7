// Property lists, URLs, streams, folder enumeration, bundles, attributed strings and calendars
// of the object layer.
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Gives the UTF-8 bytes of a string for comparison with literals. Null, unconvertible text and
// text longer than 2047 bytes all give the marker, so a test can pass in a lookup result unchecked
// and still fail with a readable message.
std::string utf8(CFStringRef str)
{
    char buffer[2048];
    if (str == nullptr || !CFStringGetCString(str, buffer, sizeof buffer, kCFStringEncodingUTF8)) {
        return "<none>";
    }
    return buffer;
}

// Makes a string from UTF-8 text; the caller owns it and must release it. The text goes over as a
// C string, so it would end at an embedded zero byte.
CFStringRef make(const std::string& text)
{
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

// A fresh folder under /tmp (outside the mapped roots), removed with its files afterwards.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp writes the unique name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/kvcf-test-XXXXXX";
        mPath = mkdtemp(pattern);
    }
    // As a destructor this also runs when an ASSERT leaves a test early, so no folder stays
    // behind. It removes whatever the test has put inside, subfolders included.
    ~TempFolder() { std::system(("rm -rf '" + mPath + "'").c_str()); }
    // Only joins the names. The file need not exist, which the tests use for their missing-file
    // cases.
    std::string File(const std::string& name) const { return mPath + "/" + name; }
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

// Makes a file URL from a POSIX path; the caller releases it. `folder` states whether the path
// names a directory, as the path text alone does not say so. The temporary string can go as soon
// as the URL exists.
CFURLRef file_url(const std::string& path, bool folder = false)
{
    CFStringRef text = make(path);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, text, kCFURLPOSIXPathStyle, folder);
    CFRelease(text);
    return url;
}

// A nested value of every property-list kind.
CFDictionaryRef sample_plist()
{
    CFMutableDictionaryRef root = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // The numbers cover a negative value, one beyond 32 bits and a fraction. 0.25 is exact in
    // binary, so it can pass through decimal text and still compare equal.
    const int32_t small = -5;
    const int64_t big = int64_t(1) << 40;
    const double real = 0.25;
    CFNumberRef n1 = CFNumberCreate(nullptr, kCFNumberSInt32Type, &small);
    CFNumberRef n2 = CFNumberCreate(nullptr, kCFNumberSInt64Type, &big);
    CFNumberRef n3 = CFNumberCreate(nullptr, kCFNumberDoubleType, &real);
    const UInt8 bytes[] = {0, 1, 2, 0xFF};
    CFDataRef data = CFDataCreate(nullptr, bytes, sizeof bytes);
    // Counted in seconds from the start of 2001. The value is a whole number because dates in the
    // XML form carry no fraction of a second.
    CFDateRef date = CFDateCreate(nullptr, 600000000.0);
    // Holds a two-byte and a three-byte character as well as <, & and >, which the XML form has to
    // escape and restore.
    CFStringRef text = make("caf\xC3\xA9 <&> \xE6\x97\xA5");
    const void* items[] = {n1, n2, n3, kCFBooleanTrue, kCFBooleanFalse};
    CFArrayRef numbers = CFArrayCreate(nullptr, items, 5, &kCFTypeArrayCallBacks);
    CFMutableDictionaryRef inner = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(inner, CFSTR("data"), data);
    CFDictionarySetValue(inner, CFSTR("date"), date);
    // An empty container is an edge case of its own: it has to come back as an empty array and not
    // vanish.
    CFMutableArrayRef empty = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFDictionarySetValue(inner, CFSTR("empty"), empty);
    CFDictionarySetValue(root, CFSTR("text"), text);
    CFDictionarySetValue(root, CFSTR("numbers"), numbers);
    CFDictionarySetValue(root, CFSTR("inner"), inner);
    // The containers took their own counts, so the local ones are given up here and the root alone
    // keeps the tree alive. One release of the root by the caller then frees all of it. The
    // Boolean constants were not created here and are not in the list.
    for (CFTypeRef ref : {CFTypeRef(n1), CFTypeRef(n2), CFTypeRef(n3), CFTypeRef(data),
                          CFTypeRef(date), CFTypeRef(text), CFTypeRef(numbers), CFTypeRef(inner),
                          CFTypeRef(empty)}) {
        CFRelease(ref);
    }
    return root;
}

}  // namespace

TEST(CFPropertyList, RoundTripsInBothForms)
{
    CFDictionaryRef original = sample_plist();
    for (CFPropertyListFormat format :
         {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0}) {
        // Names the format in each failure message, since both passes run the same checks.
        SCOPED_TRACE(format);
        CFErrorRef error = nullptr;
        CFDataRef data = CFPropertyListCreateData(nullptr, original, format, 0, &error);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(error, nullptr);
        // Starts at 0, which is neither of the two formats, so the later comparison shows that the
        // reader filled it in.
        CFPropertyListFormat found = 0;
        // The reader is not told the format; it has to recognise it from the bytes and report it
        // in `found`.
        CFPropertyListRef back = CFPropertyListCreateWithData(nullptr, data,
                                                              kCFPropertyListImmutable, &found,
                                                              &error);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(found, format);
        // Equality goes down through the nested containers, so this one check covers each value of
        // the sample. The description is only made when the check fails.
        EXPECT_TRUE(CFEqual(back, original)) << utf8(CFCopyDescription(back));
        // Dictionary lookups hand out pointers without a count. `inner` and the date belong to
        // `back` and are not released here.
        CFDictionaryRef inner = static_cast<CFDictionaryRef>(
            CFDictionaryGetValue(static_cast<CFDictionaryRef>(back), CFSTR("inner")));
        EXPECT_DOUBLE_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(
                             CFDictionaryGetValue(inner, CFSTR("date")))),
                         600000000.0);
        CFRelease(back);
        CFRelease(data);
    }
    CFRelease(original);
}

TEST(CFPropertyList, MutabilityOptions)
{
    CFDictionaryRef original = sample_plist();
    // The XML is written once and parsed anew for each case, so a change made in one case cannot
    // show up in the next.
    CFDataRef xml = CFPropertyListCreateXMLData(nullptr, original);
    struct Case {
        CFOptionFlags options;
        bool containersChange;
        bool leavesChange;
    };
    // Containers are the dictionaries and arrays, leaves the strings and data inside them. The
    // middle row shows that the first can be open to change while the second stay fixed.
    const Case cases[] = {
        {kCFPropertyListImmutable, false, false},
        {kCFPropertyListMutableContainers, true, false},
        {kCFPropertyListMutableContainersAndLeaves, true, true},
    };
    testing::internal::CaptureStderr();   // refused changes are reported on standard error
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        CFStringRef error = nullptr;
        // The parser returns a pointer to const, and the casts only satisfy the compiler. Whether
        // the object accepts changes is decided at run time by the options it was parsed with.
        CFMutableDictionaryRef dict = static_cast<CFMutableDictionaryRef>(const_cast<void*>(
            CFPropertyListCreateFromXMLData(nullptr, xml, c.options, &error)));
        ASSERT_NE(dict, nullptr);
        // On a fixed dictionary the call has to leave the content as it is, so the key is simply
        // not there afterwards.
        CFDictionarySetValue(dict, CFSTR("added"), kCFBooleanTrue);
        EXPECT_EQ(CFDictionaryContainsKey(dict, CFSTR("added")), c.containersChange);
        // Borrowed from the dictionary, so it is valid only until the dictionary is released and
        // is not released itself.
        CFMutableStringRef text = static_cast<CFMutableStringRef>(
            const_cast<void*>(CFDictionaryGetValue(dict, CFSTR("text"))));
        CFStringAppend(text, CFSTR("!"));
        // The sample text ends in a Japanese character, so a final "!" can only come from the
        // append above.
        EXPECT_EQ(utf8(text).back() == '!', c.leavesChange);
        CFRelease(dict);
    }
    // Ends the capture and drops the text. Only one capture can be active at a time, so it must be
    // closed before another begins.
    testing::internal::GetCapturedStderr();
    CFRelease(xml);
    CFRelease(original);
}

TEST(CFPropertyList, MalformedInputGivesAnErrorText)
{
    // In order: a document that breaks off, an end tag that does not match, a binary header
    // followed by too few bytes, the older brace notation, and a key with a reference to character
    // zero.
    const char* inputs[] = {
        "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
        "<plist version=\"1.0\"><integer>12</plist>",
        "bplist00\x01\x02\x03",
        "{ a = b; }",
        "<plist version=\"1.0\"><dict><key>a&#0;b</key><true/></dict></plist>",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        // strlen gives the full length because none of these inputs holds a real zero byte; the
        // reference in the last one is ordinary text.
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(input),
                                      CFIndex(std::strlen(input)));
        CFStringRef error = nullptr;
        EXPECT_EQ(CFPropertyListCreateFromXMLData(nullptr, data, 0, &error), nullptr);
        // A failure must come with an error object. The caller owns it, and it is released at the
        // end of each pass.
        ASSERT_NE(error, nullptr);
        EXPECT_GT(CFStringGetLength(error), 0);
        CFRelease(error);
        CFRelease(data);
    }
    // Hostile binary forms: a container holding itself, and references shared so that the
    // value would double at each of 30 levels.
    auto binary = [](std::vector<std::vector<uint8_t>> objects) {
        // Lays out a small binary property list: the eight-byte header, the objects one after
        // another, a table with the offset of each object, and a 32-byte trailer. Offsets take one
        // byte each, so everything before the table has to stay below 256 bytes. The longest input
        // here has 8 + 30 * 3 + 1 = 99.
        std::vector<uint8_t> bytes = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<uint8_t> offsets;
        for (const auto& object : objects) {
            // Noted before the object is added, so it is the position of the object's first byte.
            // The first object always starts at 8, right after the header.
            offsets.push_back(uint8_t(bytes.size()));
            bytes.insert(bytes.end(), object.begin(), object.end());
        }
        const uint8_t table = uint8_t(bytes.size());
        bytes.insert(bytes.end(), offsets.begin(), offsets.end());
        std::vector<uint8_t> trailer(32, 0);
        trailer[6] = 1;   // offset size
        trailer[7] = 1;   // reference size
        // Counts and positions in the trailer are eight-byte big-endian numbers, so a small value
        // goes into the last byte. The number of the top object is left at 0, which makes the
        // first object the root.
        trailer[15] = uint8_t(objects.size());
        trailer[31] = table;
        bytes.insert(bytes.end(), trailer.begin(), trailer.end());
        return bytes;
    };
    std::vector<std::vector<uint8_t>> doubling;
    for (uint8_t i = 0; i < 30; ++i) {
        // Each level is an array of two items that both refer to the next object. The input grows
        // by three bytes a level, but written out in full the last level would have 2 to the 30th,
        // over a thousand million, leaves.
        doubling.push_back({0xA2, uint8_t(i + 1), uint8_t(i + 1)});
    }
    // The last level refers to object 30, so a plain leaf has to stand there; otherwise the input
    // would fail for a reference out of range.
    doubling.push_back({0x09});
    // The first form is an array whose single item is object 0, the array itself. A reader that
    // simply follows references would never come to an end.
    const std::vector<uint8_t> hostile[] = {binary({{0xA1, 0x00}}), binary(doubling)};
    for (const auto& bytes : hostile) {
        CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
        CFErrorRef readError = nullptr;
        // The reader must stop by itself, return null and name an error, and not run out of stack
        // or memory.
        EXPECT_EQ(CFPropertyListCreateWithData(nullptr, data, 0, nullptr, &readError), nullptr);
        ASSERT_NE(readError, nullptr);
        CFRelease(readError);
        CFRelease(data);
    }
    // The counterpart: one shared leaf under an array of two. Sharing as such has to be accepted,
    // or ordinary files that store a repeated value once could not be read.
    const std::vector<uint8_t> sharedOnce = binary({{0xA2, 1, 1}, {0x09}});
    CFDataRef shared = CFDataCreate(nullptr, sharedOnce.data(), CFIndex(sharedOnce.size()));
    CFPropertyListRef pair = CFPropertyListCreateWithData(nullptr, shared, 0, nullptr, nullptr);
    ASSERT_NE(pair, nullptr) << "a value referenced twice is fine";
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(pair)), 2);
    CFRelease(pair);
    CFRelease(shared);

    // The 600 arrays are properly closed, so the input is well formed. It is refused for its depth
    // alone, which keeps a recursive reader from using up the stack.
    std::string deep = "<plist version=\"1.0\">";
    for (int i = 0; i < 600; ++i) {
        deep += "<array>";
    }
    for (int i = 0; i < 600; ++i) {
        deep += "</array>";
    }
    deep += "</plist>";
    CFDataRef deepData = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(deep.data()),
                                      CFIndex(deep.size()));
    EXPECT_EQ(CFPropertyListCreateWithData(nullptr, deepData, 0, nullptr, nullptr), nullptr);
    CFRelease(deepData);

    // A dictionary key that is no string cannot be written.
    const int32_t one = 1;
    // A dictionary with the type callbacks takes any object as a key, so this one can be built. A
    // property list allows only strings as keys, so both the writer and the validity check have to
    // refuse it.
    CFNumberRef key = CFNumberCreate(nullptr, kCFNumberSInt32Type, &one);
    const void* keys[] = {key};
    const void* values[] = {kCFBooleanTrue};
    CFDictionaryRef bad = CFDictionaryCreate(nullptr, keys, values, 1,
                                             &kCFTypeDictionaryKeyCallBacks,
                                             &kCFTypeDictionaryValueCallBacks);
    CFErrorRef error = nullptr;
    EXPECT_EQ(CFPropertyListCreateData(nullptr, bad, kCFPropertyListXMLFormat_v1_0, 0, &error),
              nullptr);
    ASSERT_NE(error, nullptr);
    CFRelease(error);
    EXPECT_FALSE(CFPropertyListIsValid(bad, kCFPropertyListXMLFormat_v1_0));
    // The dictionary holds its own count of the key, so the two releases may come in either order.
    CFRelease(bad);
    CFRelease(key);
}

TEST(CFPropertyList, StreamsAndFiles)
{
    // The folder lives until the end of the test, so the file is still there for the reading
    // stream and for the stat call.
    TempFolder folder;
    CFDictionaryRef original = sample_plist();
    CFURLRef url = file_url(folder.File("out.plist"));
    CFWriteStreamRef out = CFWriteStreamCreateWithFile(nullptr, url);
    // A created stream is only tied to its URL; it has to be opened before anything can be
    // written.
    ASSERT_TRUE(CFWriteStreamOpen(out));
    CFStringRef error = nullptr;
    // Returns the number of bytes written, so a result above 0 means success.
    EXPECT_GT(CFPropertyListWriteToStream(original, out, kCFPropertyListBinaryFormat_v1_0, &error),
              0);
    // Closed before the file is opened for reading, so that the reader meets the complete content.
    CFWriteStreamClose(out);
    CFRelease(out);

    CFReadStreamRef in = CFReadStreamCreateWithFile(nullptr, url);
    ASSERT_TRUE(CFReadStreamOpen(in));
    CFPropertyListFormat format = 0;
    // The length of 0 asks for everything up to the end of the stream. As with data in memory, the
    // format is found from the bytes and reported.
    CFPropertyListRef back = CFPropertyListCreateFromStream(nullptr, in, 0,
                                                            kCFPropertyListImmutable, &format,
                                                            &error);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(format, kCFPropertyListBinaryFormat_v1_0);
    EXPECT_TRUE(CFEqual(back, original));
    CFReadStreamClose(in);
    CFRelease(in);
    CFRelease(back);

    struct stat info;
    ASSERT_EQ(stat(folder.File("out.plist").c_str(), &info), 0);
    // Octal 0002 is the write permission for others. Only this bit is looked at, as the rest may
    // depend on the process's file mode mask.
    EXPECT_EQ(info.st_mode & 0002, 0u) << "files are never writable by everyone";
    CFRelease(url);
    CFRelease(original);
}

TEST(CFStream, ReadWriteAppend)
{
    TempFolder folder;
    CFURLRef url = file_url(folder.File("data.bin"));
    // The first pass creates the file with "hello", and the second opens the same file for
    // appending, so the content read below is "hellohello". If the property were ignored, the
    // second pass would not extend the first.
    for (bool append : {false, true}) {
        CFWriteStreamRef out = CFWriteStreamCreateWithFile(nullptr, url);
        if (append) {
            // Set before the stream is opened, because opening decides where in the file writing
            // starts.
            EXPECT_TRUE(CFWriteStreamSetProperty(out, kCFStreamPropertyAppendToFile, kCFBooleanTrue));
        }
        ASSERT_TRUE(CFWriteStreamOpen(out));
        EXPECT_EQ(CFWriteStreamWrite(out, reinterpret_cast<const UInt8*>("hello"), 5), 5);
        CFWriteStreamClose(out);
        // -1 marks an error, in contrast to the 0 that a read gives at the end of the data.
        EXPECT_EQ(CFWriteStreamWrite(out, reinterpret_cast<const UInt8*>("x"), 1), -1)
            << "a closed stream writes nothing";
        CFRelease(out);
    }
    CFReadStreamRef in = CFReadStreamCreateWithFile(nullptr, url);
    EXPECT_FALSE(CFReadStreamHasBytesAvailable(in)) << "not open yet";
    ASSERT_TRUE(CFReadStreamOpen(in));
    std::string text;
    // Smaller than the ten bytes in the file, so the loop has to put the text together from
    // several reads, for example 3, 3, 3 and 1.
    UInt8 chunk[3];
    while (CFReadStreamHasBytesAvailable(in)) {
        CFIndex n = CFReadStreamRead(in, chunk, sizeof chunk);
        // Also ends the test if a read brings nothing although bytes were announced; otherwise the
        // loop might go on for ever.
        ASSERT_GT(n, 0);
        text.append(reinterpret_cast<char*>(chunk), size_t(n));
    }
    EXPECT_EQ(text, "hellohello");
    // At the end of the data an open stream gives 0, which is not an error.
    EXPECT_EQ(CFReadStreamRead(in, chunk, sizeof chunk), 0);
    CFReadStreamClose(in);
    CFRelease(in);
    CFRelease(url);

    CFURLRef missing = file_url(folder.File("missing"));
    // Creating a stream for a file that does not exist succeeds. The failure appears on opening,
    // and the status then keeps it.
    CFReadStreamRef none = CFReadStreamCreateWithFile(nullptr, missing);
    EXPECT_FALSE(CFReadStreamOpen(none));
    EXPECT_EQ(CFReadStreamGetStatus(none), kCFStreamStatusError);
    CFRelease(none);
    CFRelease(missing);
}

TEST(CFURL, PathsAndComponents)
{
    CFURLRef url = file_url("/Library/Printers//KOLVA/My File.plist");
    // The doubled slash becomes one, and the blank is escaped in the URL string only. The path
    // functions below give the plain blank back.
    EXPECT_EQ(utf8(CFURLGetString(url)), "file:///Library/Printers/KOLVA/My%20File.plist");
    CFStringRef last = CFURLCopyLastPathComponent(url);
    CFStringRef extension = CFURLCopyPathExtension(url);
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    EXPECT_EQ(utf8(last), "My File.plist");
    EXPECT_EQ(utf8(extension), "plist");
    EXPECT_EQ(utf8(path), "/Library/Printers/KOLVA/My File.plist");
    UInt8 buffer[64];
    // The result is a C string, so the buffer also needs room for the NUL. One that is too small
    // is refused.
    EXPECT_TRUE(CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer));
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "/Library/Printers/KOLVA/My File.plist");
    UInt8 tiny[8];
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, tiny, sizeof tiny));

    // Removing the last component leaves a folder, and the URL shows this by its final slash.
    CFURLRef parent = CFURLCreateCopyDeletingLastPathComponent(nullptr, url);
    EXPECT_EQ(utf8(CFURLGetString(parent)), "file:///Library/Printers/KOLVA/");
    // The final true marks the new component as a folder. The mark is kept in the URL, while the
    // path read from it has no slash at the end.
    CFURLRef child = CFURLCreateCopyAppendingPathComponent(nullptr, parent, CFSTR("Sub"), true);
    EXPECT_TRUE(CFURLHasDirectoryPath(child));
    CFStringRef childPath = CFURLCopyFileSystemPath(child, kCFURLPOSIXPathStyle);
    EXPECT_EQ(utf8(childPath), "/Library/Printers/KOLVA/Sub");
    // The URL has no base, so making it absolute gives an equal one. The result is still a copy
    // with its own count.
    CFURLRef absolute = CFURLCopyAbsoluteURL(child);
    EXPECT_TRUE(CFEqual(absolute, child));

    // The host name localhost stands for the same machine as no host at all, so both spellings
    // have to give equal URLs.
    CFURLRef parsed = CFURLCreateWithString(
        nullptr, CFSTR("file://localhost/Library/Printers/KOLVA/My%20File.plist"), nullptr);
    EXPECT_TRUE(CFEqual(parsed, url));
    // The base does not end in a slash, so its last component counts as a file and is replaced by
    // the relative name.
    CFURLRef relative = CFURLCreateWithString(nullptr, CFSTR("Other.txt"), url);
    CFStringRef relativePath = CFURLCopyFileSystemPath(relative, kCFURLPOSIXPathStyle);
    EXPECT_EQ(utf8(relativePath), "/Library/Printers/KOLVA/Other.txt");
    // "My File.plist" is dropped first, then ".." goes up one folder and "." disappears, so the
    // path continues from /Library/Printers.
    CFURLRef up = CFURLCreateWithString(nullptr, CFSTR("../PPDs/./x.ppd"), url);
    CFStringRef upPath = CFURLCopyFileSystemPath(up, kCFURLPOSIXPathStyle);
    EXPECT_EQ(utf8(upPath), "/Library/Printers/PPDs/x.ppd");
    CFRelease(upPath);
    CFRelease(up);
    const char raw[] = "/tmp/a b";
    // The length is given separately, so the bytes need no NUL. The false says that the path is
    // not a folder.
    CFURLRef fromBytes = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(raw), CFIndex(std::strlen(raw)), false);
    CFStringRef noExtension = CFURLCopyPathExtension(fromBytes);
    // A name without a dot has no extension, and the result is null, not an empty string. It is
    // therefore absent from the release list, because CFRelease must not be given null.
    EXPECT_EQ(noExtension, nullptr);
    // A percent sign must be followed by two hexadecimal digits. "zz" are none, so no URL is made.
    EXPECT_EQ(CFURLCreateWithString(nullptr, CFSTR("file:///bad%zzescape"), nullptr), nullptr);

    for (CFTypeRef ref : {CFTypeRef(url), CFTypeRef(last), CFTypeRef(extension), CFTypeRef(path),
                          CFTypeRef(parent), CFTypeRef(child), CFTypeRef(childPath),
                          CFTypeRef(absolute), CFTypeRef(parsed), CFTypeRef(relative),
                          CFTypeRef(relativePath), CFTypeRef(fromBytes)}) {
        CFRelease(ref);
    }
}

TEST(CFURL, PercentEscapes)
{
    // Combines a blank, two delimiters that are legal in a URL, a bare percent sign and a
    // character of two UTF-8 bytes.
    CFStringRef text = make("a b/c?d%\xC3\xA9");
    CFStringRef fragment = CFURLCreateStringByAddingPercentEscapes(
        nullptr, CFSTR("x#y<z>"), nullptr, nullptr, kCFStringEncodingUTF8);
    EXPECT_EQ(utf8(fragment), "x%23y%3Cz%3E") << "delimiters outside the legal set are escaped";
    CFRelease(fragment);
    // The slash and the question mark are legal and stay. The percent sign itself becomes %25;
    // left alone, it could not be told from the start of an escape when the text is converted
    // back. The accented letter gives one escape for each of its two bytes.
    CFStringRef escaped = CFURLCreateStringByAddingPercentEscapes(nullptr, text, nullptr, nullptr,
                                                                  kCFStringEncodingUTF8);
    EXPECT_EQ(utf8(escaped), "a%20b/c?d%25%C3%A9");
    // The third argument lists characters to leave as they are and the fourth legal ones to escape
    // all the same. Here the blank stays and the slash and question mark become %2F and %3F.
    CFStringRef more = CFURLCreateStringByAddingPercentEscapes(nullptr, text, CFSTR(" "),
                                                               CFSTR("/?"), kCFStringEncodingUTF8);
    EXPECT_EQ(utf8(more), "a b%2Fc%3Fd%25%C3%A9");
    CFStringRef back = CFURLCreateStringByReplacingPercentEscapes(nullptr, escaped, CFSTR(""));
    // Undoing the escapes must give the very text they were made from, including its bare percent
    // sign.
    EXPECT_TRUE(CFEqual(back, text));
    // Only the escape that stands for a percent sign is kept, so %25 remains while the blank and
    // the accented letter are restored.
    CFStringRef partly = CFURLCreateStringByReplacingPercentEscapes(nullptr, escaped, CFSTR("%"));
    EXPECT_EQ(utf8(partly), "a b/c?d%25\xC3\xA9") << "characters to leave escaped stay escaped";
    // A null set replaces nothing. The result equals the input but is still owned by the caller,
    // and is released below.
    CFStringRef untouched = CFURLCreateStringByReplacingPercentEscapes(nullptr, escaped, nullptr);
    EXPECT_TRUE(CFEqual(untouched, escaped));
    // One digit after the percent sign is not a complete escape, so the whole conversion fails.
    EXPECT_EQ(CFURLCreateStringByReplacingPercentEscapes(nullptr, CFSTR("bad%4"), CFSTR("")),
              nullptr);
    for (CFTypeRef ref : {CFTypeRef(text), CFTypeRef(escaped), CFTypeRef(more), CFTypeRef(back),
                          CFTypeRef(partly), CFTypeRef(untouched)}) {
        CFRelease(ref);
    }
}

TEST(CFURLEnumerator, ListsFolderInNameOrder)
{
    TempFolder folder;
    mkdir(folder.File("b-sub").c_str(), 0755);
    // Each temporary stream is closed at the end of its statement, so the files are complete
    // before the folder is listed. The subfolder has to exist before the file inside it.
    std::ofstream(folder.File("a.txt")) << "a";
    std::ofstream(folder.File("b-sub/inner.txt")) << "i";
    std::ofstream(folder.File(".hidden")) << "h";
    CFURLRef root = file_url(folder.Path(), true);
    struct Case {
        CFURLEnumeratorOptions options;
        std::vector<std::string> want;
    };
    // The dot sorts before the letters, which puts the hidden file first when it is listed. With
    // recursion a folder comes directly before its own contents.
    const Case cases[] = {
        {kCFURLEnumeratorDefaultBehavior, {".hidden", "a.txt", "b-sub"}},
        {kCFURLEnumeratorSkipInvisibles, {"a.txt", "b-sub"}},
        {kCFURLEnumeratorDescendRecursively | kCFURLEnumeratorSkipInvisibles,
         {"a.txt", "b-sub", "b-sub/inner.txt"}},
    };
    for (const Case& c : cases) {
        CFURLEnumeratorRef enumerator =
            CFURLEnumeratorCreateForDirectoryURL(nullptr, root, c.options, nullptr);
        std::vector<std::string> got;
        // The enumerator keeps ownership of the URLs it hands out, so the loop releases only the
        // path it copied itself.
        CFURLRef url = nullptr;
        while (CFURLEnumeratorGetNextURL(enumerator, &url, nullptr) == kCFURLEnumeratorSuccess) {
            CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
            // Cuts off the folder's path and the slash after it, so the expected names do not
            // depend on the random folder name.
            got.push_back(utf8(path).substr(folder.Path().size() + 1));
            CFRelease(path);
        }
        // The loop ends on an error just as it does at the end of the list. This comparison then
        // shows the entries that are missing.
        EXPECT_EQ(got, c.want) << c.options;
        CFRelease(enumerator);
    }
    CFURLRef missing = file_url(folder.File("missing"), true);
    // An enumerator can be created for a folder that does not exist; the error comes with the
    // first request for an entry.
    CFURLEnumeratorRef enumerator = CFURLEnumeratorCreateForDirectoryURL(nullptr, missing, 0, nullptr);
    CFURLRef url = nullptr;
    CFErrorRef error = nullptr;
    EXPECT_EQ(CFURLEnumeratorGetNextURL(enumerator, &url, &error), kCFURLEnumeratorError);
    ASSERT_NE(error, nullptr);
    // Unlike the URLs, the error belongs to the caller.
    CFRelease(error);
    CFRelease(enumerator);
    CFRelease(missing);
    CFRelease(root);
}

TEST(CFBundle, FixtureFoundByIdentifierAndByPath)
{
    // A Get function: the bundle comes without a count and must not be released by the test.
    CFBundleRef byId = CFBundleGetBundleWithIdentifier(CFSTR("com.kolva.test.FixtureBundle"));
    ASSERT_NE(byId, nullptr) << "staged under /Library/Printers/KOLVA/Test";
    EXPECT_EQ(utf8(CFBundleGetIdentifier(byId)), "com.kolva.test.FixtureBundle");
    EXPECT_EQ(utf8(static_cast<CFStringRef>(
                  CFBundleGetValueForInfoDictionaryKey(byId, CFSTR("CFBundleExecutable")))),
              "FixtureBundle");

    CFURLRef url = file_url("/Library/Printers/KOLVA/Test/FixtureBundle.bundle", true);
    // A Create function gives a count even when it returns a bundle that is already known, so
    // `byPath` is released at the end although it is the same object as `byId`.
    CFBundleRef byPath = CFBundleCreate(nullptr, url);
    ASSERT_NE(byPath, nullptr);
    EXPECT_EQ(byPath, byId) << "one object per bundle folder";
    // Holds only while nothing earlier in the process has loaded this bundle's code. Finding a
    // bundle must not load it.
    EXPECT_FALSE(CFBundleIsExecutableLoaded(byPath));

    using AddFunction = int (*)(int, int);
    // The lookup returns an untyped pointer. Nothing checks the cast, so the alias has to match
    // the real signature of the function.
    auto add = reinterpret_cast<AddFunction>(
        CFBundleGetFunctionPointerForName(byPath, CFSTR("CFFixtureAdd")));
    ASSERT_NE(add, nullptr) << "fetching a name loads the code";
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_TRUE(CFBundleIsExecutableLoaded(byPath));
    // A data lookup gives the address of the symbol itself, which is read here directly as
    // characters.
    EXPECT_STREQ(static_cast<const char*>(
                     CFBundleGetDataPointerForName(byPath, CFSTR("CFFixtureGreeting"))),
                 "fixture");
    EXPECT_EQ(CFBundleGetFunctionPointerForName(byPath, CFSTR("CFFixtureMissing")), nullptr);

    CFURLRef resources = CFBundleCopyResourcesDirectoryURL(byPath);
    CFStringRef resourcesPath = CFURLCopyFileSystemPath(resources, kCFURLPOSIXPathStyle);
    EXPECT_EQ(utf8(resourcesPath),
              "/Library/Printers/KOLVA/Test/FixtureBundle.bundle/Contents/Resources");
    // Name and extension are passed separately, and the null says that no subfolder is to be
    // searched.
    CFURLRef resource = CFBundleCopyResourceURL(byPath, CFSTR("CFFixtureResource"), CFSTR("txt"),
                                                nullptr);
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(CFBundleCopyResourceURL(byPath, CFSTR("Absent"), CFSTR("txt"), nullptr), nullptr);

    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.kolva.test.NoSuchBundle")), nullptr);
    // The URL can be made for any path. It is the bundle that needs an existing folder.
    CFURLRef nowhere = file_url("/Library/Printers/KOLVA/Test/Nowhere.bundle", true);
    EXPECT_EQ(CFBundleCreate(nullptr, nowhere), nullptr);

    // Holds one entry for each object obtained from a Create or Copy call. `byId` is left out
    // because it was only borrowed.
    for (CFTypeRef ref : {CFTypeRef(url), CFTypeRef(byPath), CFTypeRef(resources),
                          CFTypeRef(resourcesPath), CFTypeRef(resource), CFTypeRef(nowhere)}) {
        CFRelease(ref);
    }
}

TEST(CFBundle, LayerAnswersAsAFramework)
{
    CFBundleRef self = CFBundleGetBundleWithIdentifier(CFSTR(KVCF_FRAMEWORK_IDENTIFIER));
    ASSERT_NE(self, nullptr);
    // The layer has to answer for itself like any loaded bundle: looking a function up by name
    // gives the same address as linking to it.
    void* parse = CFBundleGetFunctionPointerForName(self, CFSTR("CFPropertyListCreateWithData"));
    EXPECT_EQ(parse, reinterpret_cast<void*>(&CFPropertyListCreateWithData));
}

TEST(CFAttributedString, RunsOfAttributes)
{
    const void* keys[] = {CFSTR("font")};
    const void* values[] = {CFSTR("Serif")};
    CFDictionaryRef attributes = CFDictionaryCreate(nullptr, keys, values, 1,
                                                    &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks);
    // The attributes given on creation cover the whole text, so it forms one run.
    CFAttributedStringRef text = CFAttributedStringCreate(nullptr, CFSTR("abc"), attributes);
    EXPECT_EQ(CFAttributedStringGetLength(text), 3);
    CFRange run;
    // `run` receives the full stretch that shares these attributes. The question is about index 1,
    // but the answer starts at 0 and has length 3.
    EXPECT_TRUE(CFEqual(CFAttributedStringGetAttributes(text, 1, &run), attributes));
    EXPECT_EQ(run.location, 0);
    EXPECT_EQ(run.length, 3);

    CFMutableAttributedStringRef edit = CFAttributedStringCreateMutable(nullptr, 0);
    // Replacing an empty range at 0 inserts the text. It arrives without attributes, so the lookup
    // at index 0 below finds none.
    CFAttributedStringReplaceString(edit, CFRangeMake(0, 0), CFSTR("hello"));
    // Covers the characters 1 and 2, the "el". This splits the text into three runs, and index 2
    // therefore reports a run that starts at 1 and has length 2.
    CFAttributedStringSetAttribute(edit, CFRangeMake(1, 2), CFSTR("font"), CFSTR("Mono"));
    EXPECT_EQ(CFAttributedStringGetAttribute(edit, 0, CFSTR("font"), nullptr), nullptr);
    EXPECT_EQ(utf8(static_cast<CFStringRef>(
                  CFAttributedStringGetAttribute(edit, 2, CFSTR("font"), &run))),
              "Mono");
    EXPECT_EQ(run.location, 1);
    EXPECT_EQ(run.length, 2);
    EXPECT_EQ(utf8(CFAttributedStringGetString(edit)), "hello");
    CFRelease(edit);
    CFRelease(text);
    CFRelease(attributes);
}

TEST(CFCalendar, DecomposesInTheCalendarsZone)
{
    CFCalendarRef calendar = CFCalendarCreateWithIdentifier(nullptr, kCFGregorianCalendar);
    ASSERT_NE(calendar, nullptr);
    CFTimeZoneRef gmt = CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, 0);
    // A fixed zone makes the expected fields independent of the settings of the machine that runs
    // the test.
    CFCalendarSetTimeZone(calendar, gmt);
    struct Case {
        CFAbsoluteTime at;
        int y, M, d, H, m, s;
    };
    // Times are seconds from the start of 2001. A negative one counts back into 2000, and 59 days
    // are January and February. 757382400 is 8766 days, the start of 2025, and 3723.5 adds 1 hour,
    // 2 minutes and 3.5 seconds. The last row is three years of 365 days plus 59 days, which lands
    // on the leap day of 2004.
    const Case cases[] = {
        {0.25, 2001, 1, 1, 0, 0, 0},
        {-1.0, 2000, 12, 31, 23, 59, 59},
        {60.0 * 60 * 24 * 59, 2001, 3, 1, 0, 0, 0},
        {757382400.0 + 3723.5, 2025, 1, 1, 1, 2, 3},
        {(31.0 + 28) * 86400 + 3 * 365.0 * 86400, 2004, 2, 29, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        int y, M, d, H, m, s;
        // Each letter of the pattern takes one int pointer, in the same order. The compiler cannot
        // check variable arguments, so pattern and pointers have to be changed together.
        ASSERT_TRUE(CFCalendarDecomposeAbsoluteTime(calendar, c.at, "yMdHms", &y, &M, &d, &H, &m, &s));
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(M, c.M);
        EXPECT_EQ(d, c.d);
        EXPECT_EQ(H, c.H);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(s, c.s);
        // The older call reaches the date by a route of its own and must agree on year and day.
        CFGregorianDate g = CFAbsoluteTimeGetGregorianDate(c.at, gmt);
        EXPECT_EQ(g.year, c.y);
        EXPECT_EQ(g.day, c.d);
        CFAbsoluteTime back = 0;
        // Here the same letters take values instead of pointers.
        ASSERT_TRUE(CFCalendarComposeAbsoluteTime(calendar, &back, "yMdHms", y, M, d, H, m, s));
        // The fields hold whole seconds, so the fraction is lost downward: 0.25 comes back as 0
        // and -1.0 stays -1.
        EXPECT_EQ(back, std::floor(c.at));
    }
    int value = 0;
    // "Q" is not a field the call knows, so it has to fail rather than skip the letter.
    EXPECT_FALSE(CFCalendarDecomposeAbsoluteTime(calendar, 0, "Q", &value));
    EXPECT_EQ(CFCalendarCreateWithIdentifier(nullptr, CFSTR("hebrew")), nullptr);
    CFRelease(gmt);
    CFRelease(calendar);

    CFTimeZoneRef system = CFTimeZoneCopySystem();
    ASSERT_NE(system, nullptr);
    EXPECT_GT(CFStringGetLength(CFTimeZoneGetName(system)), 0);
    CFRelease(system);
    const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    EXPECT_GT(now, 757382400.0) << "after 2025";
}

TEST(CFBundle, LocalizedStringsFromATable)
{
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(CFSTR("com.kolva.test.FixtureBundle"));
    ASSERT_NE(bundle, nullptr);
    struct Case {
        // `value` is the text to use when the key has no entry, and `table` names the file to
        // search.
        CFStringRef key;
        CFStringRef value;
        CFStringRef table;
        const char* want;
    };
    // An escaped quote in the table comes back as a plain one, and placeholders are passed on
    // unfilled. A missing key gives the supplied value or, without one, the key itself. In the
    // last row the key is not looked up in the named table, so it comes back unchanged.
    const Case cases[] = {
        {CFSTR("Greeting"), nullptr, CFSTR("CFFixture"), "Hello \"there\""},
        {CFSTR("Progress"), CFSTR("fallback"), CFSTR("CFFixture"), "Page %d of %d"},
        {CFSTR("Absent"), CFSTR("fallback"), CFSTR("CFFixture"), "fallback"},
        {CFSTR("Absent"), nullptr, CFSTR("CFFixture"), "Absent"},
        {CFSTR("Greeting"), nullptr, nullptr, "Greeting"},
    };
    for (const Case& c : cases) {
        CFStringRef text = CFBundleCopyLocalizedString(bundle, c.key, c.value, c.table);
        EXPECT_EQ(utf8(text), c.want);
        // The result is owned by the caller in each case, also when it is only the fallback or the
        // key.
        CFRelease(text);
    }
}

TEST(CFPreferences, ValuesPersistWhenSynchronised)
{
    TempFolder folder;
    const char* savedHome = std::getenv("HOME");
    // Copied because setenv may overwrite or free the text that getenv pointed to.
    const std::string saved = savedHome != nullptr ? savedHome : "";
    // Redirects the preferences to the temporary folder before they are first used here, so the
    // test leaves the user's own files alone.
    setenv("HOME", folder.Path().c_str(), 1);
    CFStringRef app = CFSTR("com.kolva.test.Preferences");
    const int32_t seven = 7;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &seven);
    CFPreferencesSetAppValue(CFSTR("Count"), number, app);
    // The value has to be readable straight after it was set, before anything is written to disk.
    CFPropertyListRef back = CFPreferencesCopyAppValue(CFSTR("Count"), app);
    EXPECT_TRUE(CFEqual(back, number));
    // Tells a stored number from a missing one; the return value alone could not do that.
    Boolean valid = false;
    EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("Count"), app, &valid), 7);
    EXPECT_TRUE(valid);
    // Writes the values to the file, which is why the file is examined only after this call.
    EXPECT_TRUE(CFPreferencesAppSynchronize(app));

    const std::string path = folder.File("Library/Preferences/com.kolva.test.Preferences.plist");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Compares all nine permission bits: the owner may read and write, nobody else may do
    // anything.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The key is searched for as markup, so the file has to be in the XML form.
    EXPECT_NE(text.find("<key>Count</key>"), std::string::npos);

    // A null value removes the entry. `back` is not affected, since it carries its own count.
    CFPreferencesSetAppValue(CFSTR("Count"), nullptr, app);
    EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Count"), app), nullptr);
    CFRelease(back);
    CFRelease(number);
    // An unset variable and an empty one are different states, so the one that was found is
    // restored exactly.
    if (savedHome != nullptr) {
        setenv("HOME", saved.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

TEST(CFBundle, FrameworkLayoutLoadAndUnload)
{
    CFBundleRef framework =
        CFBundleGetBundleWithIdentifier(CFSTR("com.kolva.test.FixtureFramework"));
    ASSERT_NE(framework, nullptr);
    CFURLRef executable = CFBundleCopyExecutableURL(framework);
    CFStringRef executablePath = CFURLCopyFileSystemPath(executable, kCFURLPOSIXPathStyle);
    // In a framework the executable and the Resources folder lie directly in the bundle folder,
    // whereas the fixture with the .bundle ending keeps its resources under Contents.
    EXPECT_EQ(utf8(executablePath),
              "/Library/Printers/KOLVA/Test/Libraries/FixtureFramework.framework/FixtureFramework");
    CFURLRef resources = CFBundleCopyResourcesDirectoryURL(framework);
    CFStringRef resourcesPath = CFURLCopyFileSystemPath(resources, kCFURLPOSIXPathStyle);
    EXPECT_EQ(utf8(resourcesPath),
              "/Library/Printers/KOLVA/Test/Libraries/FixtureFramework.framework/Resources");

    ASSERT_TRUE(CFBundleLoadExecutable(framework));
    EXPECT_TRUE(CFBundleIsExecutableLoaded(framework));
    // Function pointers taken from the code before this call would be invalid after it, so the
    // test fetches its pointer only afterwards.
    CFBundleUnloadExecutable(framework);
    EXPECT_FALSE(CFBundleIsExecutableLoaded(framework));
    using AddFunction = int (*)(int, int);
    auto add = reinterpret_cast<AddFunction>(
        CFBundleGetFunctionPointerForName(framework, CFSTR("CFFixtureAdd")));
    ASSERT_NE(add, nullptr) << "fetching after an unload loads again";
    EXPECT_EQ(add(40, 2), 42);

    // A folder without code is a bundle that cannot load.
    TempFolder folder;
    mkdir(folder.File("Empty.framework").c_str(), 0755);
    // Neither an information file nor an executable is inside, yet the bundle can be created. Its
    // identifier is null, and only the attempts to load it fail.
    CFURLRef emptyURL = file_url(folder.File("Empty.framework"), true);
    CFBundleRef empty = CFBundleCreate(nullptr, emptyURL);
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(CFBundleLoadExecutable(empty));
    EXPECT_EQ(CFBundleGetFunctionPointerForName(empty, CFSTR("CFFixtureAdd")), nullptr);
    EXPECT_EQ(CFBundleGetIdentifier(empty), nullptr);
    // This form of loading fails in the same way but also gives the reason, in an error that the
    // caller releases.
    CFErrorRef error = nullptr;
    EXPECT_FALSE(CFBundleLoadExecutableAndReturnError(empty, &error));
    ASSERT_NE(error, nullptr);
    CFRelease(error);
    CFRelease(empty);
    CFRelease(emptyURL);
    // The framework itself was borrowed from a Get call and does not appear here.
    for (CFTypeRef ref : {CFTypeRef(executable), CFTypeRef(executablePath), CFTypeRef(resources),
                          CFTypeRef(resourcesPath)}) {
        CFRelease(ref);
    }
}

TEST(CFBundle, LocalizedStringsInTheProcessLanguage)
{
    // A bundle folder of our own with an English and a German table.
    TempFolder folder;
    const std::string root = folder.Path();
    for (const auto& [lproj, text] : {std::pair<const char*, const char*>{"en", "Page"},
                                      {"de", "Seite"}}) {
        // Each language gets its own folder, for example en.lproj, with a table of the same name
        // that holds a single line: "Progress" = "Page";
        const std::string dir = root + "/" + lproj + ".lproj";
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        // The stream is closed at the end of the statement, so the table is complete before the
        // bundle looks for it.
        std::ofstream(dir + "/Texts.strings") << "\"Progress\" = \"" << text << "\";\n";
    }
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(root.c_str()), CFIndex(root.size()), true);
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    // The bundle no longer needs the caller's count of the URL, so it is given up before the check
    // that may end the test.
    CFRelease(url);
    ASSERT_NE(bundle, nullptr);
    struct LanguageCase {
        const char* language;  // null: no preference
        const char* want;
    };
    // "de_DE.UTF-8" has to lead to the table for "de", so the region and the encoding are not part
    // of the match. French and "C" have no table and get the English text, as does the row without
    // a preference. A name with a path in it must not be followed to a folder and gets the English
    // text too.
    const LanguageCase cases[] = {
        {nullptr, "Page"}, {"de_DE.UTF-8", "Seite"}, {"de", "Seite"},
        {"fr_FR.UTF-8", "Page"}, {"C", "Page"}, {"../de", "Page"},
    };
    for (const LanguageCase& c : cases) {
        SCOPED_TRACE(c.language != nullptr ? c.language : "none");
        // Stays null in the first row, which removes the setting instead of storing an empty list.
        CFArrayRef languages = nullptr;
        if (c.language != nullptr) {
            CFStringRef name = CFStringCreateWithCString(nullptr, c.language, kCFStringEncodingUTF8);
            const void* values[] = {name};
            languages = CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
            // The array retained the name, so the local count is given up.
            CFRelease(name);
        }
        // One bundle object serves all the rows, so the language has to be looked up again after
        // each change and must not stay fixed from the first lookup.
        CFPreferencesSetValue(CFSTR("AppleLanguages"), languages, kCFPreferencesCurrentApplication,
                              kCFPreferencesAnyUser, kCFPreferencesAnyHost);
        // The preferences keep what they need, so the array is released here. The test for null is
        // needed because CFRelease does not accept it.
        if (languages != nullptr) {
            CFRelease(languages);
        }
        CFStringRef text = CFBundleCopyLocalizedString(bundle, CFSTR("Progress"), nullptr,
                                                       CFSTR("Texts"));
        EXPECT_EQ(utf8(text), c.want);
        CFRelease(text);
    }
    // The setting belongs to the whole process. It is removed so that later tests do not look up
    // their texts in the last language tried here.
    CFPreferencesSetValue(CFSTR("AppleLanguages"), nullptr, kCFPreferencesCurrentApplication,
                          kCFPreferencesAnyUser, kCFPreferencesAnyHost);
    CFRelease(bundle);
}
