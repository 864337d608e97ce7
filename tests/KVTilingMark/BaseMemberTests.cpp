// Members that only the tiling-mark library's copy of the base classes has: number texts,
// bounded formatting, the file log's byte writes and its assertion, the reporting throw and the
// error wrapper.
#include "CCFError.h"
#include "CCString.h"
#include "CException.h"
#include "CFileLog.h"
#include "TMTestSupport.h"
#include "UString.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

// Calls the base-class helpers directly and compares exact results: return codes, stored bytes and
// text captured from stderr. CException::sDebugSignal and CException::sDebugThrow are static and
// outlive a test, so the tests that change them set them to 1 again. The log test takes one
// CFileLog from closed through open to a read-back from disk.
TEST(TilingMarkBase, NumberTextsAndFormatting)
{
    uint8_t out[16] = {};
    EXPECT_EQ(UString::NumToString(-108, out), 0);
    // A length byte comes first, then the characters: -108 gives 4 and four characters.
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), 4), "-108");
    EXPECT_EQ(std::string(CCString(2147483647)), "2147483647");

    CCString text;
    const std::string big(12000, 'z');
    // The return value counts the full text, 12000 + 1, even though the stored text is cut.
    EXPECT_EQ(text.PrintF("%s!", big.c_str()), 12001);
    EXPECT_EQ(text.size(), 9999u) << "the work block keeps 9999 characters";
}

TEST(TilingMarkBase, FileLogWritesBytesAndAssertsWhenClosed)
{
    tm_test::TempDir dir;
    const std::string path = dir.Path("log.bin");
    CFileLog log;
    testing::internal::CaptureStderr();
    log.Write("lost", 4);  // closed: the silent hook, nothing written
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    CException::sDebugSignal = 2;
    testing::internal::CaptureStderr();
    log.Write("lost", 4);
    CException::sDebugSignal = 1;
    // 0x0b is the length byte of the 11 characters in !(IsOpen()).
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\x0b!(IsOpen())\n");

    ASSERT_EQ(log.Open(path.c_str(), kFileModeWrite), 0);
    // The zero byte inside shows that the given length counts; a C-string write would stop after
    // ab.
    log.Write("ab\0c", 4);
    EXPECT_EQ(log.WriteLogAsData("de", 2), 0);
    log.Close();
    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), std::string("ab\0cde", 6));
}

TEST(TilingMarkBase, DebugThrowReportsAndThrows)
{
    for (int32_t mode : {1, 2, 3}) {
        CException::sDebugThrow = mode;
        testing::internal::CaptureStderr();
        try {
            CException::DebugThrow(-50, "f()", "file.cpp", 12);
            ADD_FAILURE() << "no throw";
        } catch (const CException& e) {
            EXPECT_EQ(e.GetErrorCode(), -50);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), mode == 2 ? "-50\n" : "") << mode;
    }
    CException::sDebugThrow = 1;
    uint8_t p[256];
    const std::string longText(300, 'q');
    CException::LoadPStrFromCStr(p, longText.c_str());
    // 300 characters are cut to 255, the most that a length byte can hold.
    EXPECT_EQ(p[0], 255);
}

TEST(TilingMarkBase, ErrorDescription)
{
    CCFError error;
    CCFString text;
    EXPECT_EQ(error.GetDescription(&text), -50);
    error.Attach(CFErrorCreate(nullptr, kCFErrorDomainPOSIX, 2, nullptr), false);
    ASSERT_EQ(error.GetDescription(&text), 0);
    EXPECT_TRUE(text.IsValid());
    EXPECT_GT(CFStringGetLength(static_cast<CFStringRef>(text.GetTypeRef())), 0);
    // An error is still attached, so -108 comes from the null output alone.
    EXPECT_EQ(error.GetDescription(nullptr), -108);
}
