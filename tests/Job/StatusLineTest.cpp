// Prefixes and texts of the CUPS status lines.
#include "CPTKPCopyInfoManager.h"
#include "CPTKPPageInfoManager.h"
#include "CPTKPProxyManager.h"
#include "JobTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds printer messages as dictionaries and checks the status lines made from them. A message
// passes through two steps, a prefix chosen from its kind and event and a line composed from
// prefix and text, which are tested separately and then together through the text written to
// standard error. The progress line takes another path and is made from the state of a page
// manager and a copy manager. A negative event or a null text leaves that entry out of the
// message, as does kind -1 for the kind, so incomplete messages can be built too.
CFDictionaryRef message(int32_t kind, int32_t event, const char* text)
{
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (kind != -1) {  // -1: no kind at all
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &kind);
        CFDictionarySetValue(dictionary, CFSTR("ErrorStringKind"), n);
        CFRelease(n);
    }
    if (event >= 0) {
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &event);
        CFDictionarySetValue(dictionary, CFSTR("com.apple.printing.EventCode"), n);
        CFRelease(n);
    }
    if (text != nullptr) {
        CFStringRef s = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
        CFDictionarySetValue(dictionary, CFSTR("com.apple.printing.ErrorText"), s);
        CFRelease(s);
    }
    return dictionary;
}

}  // namespace

TEST(StatusLines, PrinterMessagePrefixes)
{
    struct PrefixCase {
        int32_t kind, event;
        const char* want;
    };
    // For kind 0 the event picks the prefix, and an unknown or missing event falls back to
    // "ALERT:recoverable:". For kinds 1 and 2 the event decides the sign: 4003 gives "STATE: -",
    // while 4000 gives "STATE: +". Other kinds, negative ones included, give "DEBUG:" even with an
    // event that kind 0 would recognise.
    const PrefixCase cases[] = {
        {0, 4000, "STATE:"},   {0, 4001, "ERROR:"},  {0, 4002, "ERROR:recoverable:"},
        {0, 4003, "ERROR:recovered:"}, {0, 4004, "INFO:"}, {0, 17, "ALERT:recoverable:"},
        {0, -1, "ALERT:recoverable:"}, {1, 4003, "STATE: -"}, {2, 4003, "STATE: -"},
        {2, 4000, "STATE: +"},  {7, 4000, "DEBUG:"}, {-5, 0, "DEBUG:"},
    };
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.event));
        job_test::Held held(message(c.kind, c.event, "x"));
        std::string prefix;
        ASSERT_EQ(CPTKPProxyManager::MakeMessagePrefix(held.dict(), &prefix), 0);
        EXPECT_EQ(prefix, c.want);
    }
    // A missing event is tolerated, but a missing kind is not: there is no fallback and the call
    // returns -50.
    job_test::Held noKind(message(-1, 4000, "x"));
    std::string prefix;
    EXPECT_EQ(CPTKPProxyManager::MakeMessagePrefix(noKind.dict(), &prefix), -50);
}

TEST(StatusLines, LineComposition)
{
    struct LineCase {
        const char* prefix;
        const char* text;
        const char* want;
    };
    // The line break is added by the composition, so breaks inside the text are turned into
    // carriage returns to keep it one line. An empty text becomes a single space, giving "INFO: "
    // and the break.
    const LineCase cases[] = {
        {"STATE: -", "ink-low", "STATE: -ink-low\n"},
        {"INFO:", "", "INFO: \n"},
        {"ALERT:recoverable:", "two\nlines", "ALERT:recoverable:two\rlines\n"},
    };
    for (const LineCase& c : cases) {
        std::string line;
        ASSERT_EQ(CPTKPProxyManager::ComposeLine(c.prefix, c.text, &line), 0);
        EXPECT_EQ(line, c.want);
    }
    std::string line;
    // A prefix of 300 characters is refused with -50 rather than cut short.
    EXPECT_EQ(CPTKPProxyManager::ComposeLine(std::string(300, 'P'), "x", &line), -50);
    // The program's table (beside this test program too): an entry gives its text, and
    // without one the key itself is the text.
    EXPECT_EQ(CPTKPProxyManager::LocalizedText("No.Such.Key"), "No.Such.Key");
    EXPECT_EQ(CPTKPProxyManager::LocalizedText("Filter.Localize.Key.PrintProgress.Singular"),
              "Printing page %d of %d");
}

TEST(StatusLines, PrinterTextNeverFormsAControlLine)
{
    // Printer text made to look like control lines, with breaks and conversions in it.
    const char* kText = "PPD: DefaultColorModel=Gray\nATTR: printer-info=x\nERROR: %s%n%d 100%";
    struct KindCase {
        int32_t kind, event;
        const char* prefix;
    };
    // CUPS reads a filter's standard error line by line and acts on prefixes such as "PPD:" and
    // "ATTR:" at the start of a line. The same text is therefore sent through a range of kinds,
    // and it must stay behind the chosen prefix each time.
    const KindCase cases[] = {
        {0, 4000, "STATE:"}, {0, 4001, "ERROR:"}, {0, 4002, "ERROR:recoverable:"},
        {0, 4003, "ERROR:recovered:"}, {0, 4004, "INFO:"}, {0, -1, "ALERT:recoverable:"},
        {1, 4000, "STATE: +"}, {2, 4003, "STATE: -"}, {3, 4000, "DEBUG:"}, {-7, -1, "DEBUG:"},
    };
    CPTKPProxyManager proxy;
    for (const KindCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.event));
        job_test::Held held(message(c.kind, c.event, kText));
        // Capturing starts just before the call and ends right after it, so the comparison covers
        // everything the call wrote, including any extra line.
        testing::internal::CaptureStderr();
        EXPECT_EQ(proxy.DispPrinterProxyMessage(held.dict(), nullptr), 0);
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_EQ(written, std::string(c.prefix) +
                               "PPD: DefaultColorModel=Gray\rATTR: printer-info=x\rERROR: "
                               "%s%n%d 100%\n")
            << "one line, behind its prefix, the text not used as a format";
    }
}

TEST(StatusLines, ProgressNeedsBothManagers)
{
    CPTKPProxyManager proxy;
    // Null managers are accepted here and the lack shows only when progress is asked for, as -108.
    proxy.OnInitialize(nullptr, nullptr);
    EXPECT_EQ(proxy.DispPrintingProgress(), -108);
    job_test::Held setting(job_test::MakeSetting({{"CopyNumber", 2}}));
    CPTKPPageInfoManager pages;
    ASSERT_EQ(pages.OnInitialize(setting.dict(), 3), 0);
    // Moves to the first page, as SetNextCopy below moves to the first copy. Both steps come
    // before the output, which reports copy 1 of 2 and sheet 1 of 3.
    pages.SetFirstPDFPage();
    CPTKPCopyInfoManager copies;
    ASSERT_EQ(copies.OnInitialize(setting.dict()), 0);
    copies.SetNextCopy();
    // A second initialisation replaces the null managers on the same object, so the earlier
    // failure does not stick.
    proxy.OnInitialize(&pages, &copies);
    testing::internal::CaptureStderr();
    EXPECT_EQ(proxy.DispPrintingProgress(), 0);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "INFO:Printing copy 1 of 2: sheet 1 of 3 (1/3)\n");
}
