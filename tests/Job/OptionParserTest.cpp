// The typed CUPS option names decoded into the CUPS printing data.
#include "CCUPSOptionParser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A compact text of a platform value: strings as is, integers as digits, doubles with one
// decimal, booleans true/false, arrays as [a, b].
std::string describe(CFTypeRef value)
{
    // Has to come first: an absent key arrives as null, and CFGetTypeID cannot take a null
    // reference.
    if (value == nullptr) {
        return "<none>";
    }
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) {
        std::string text;
        job_cf::to_utf8(value, &text);
        return "\"" + text + "\"";
    }
    if (type == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true" : "false";
    }
    if (type == CFNumberGetTypeID()) {
        // The stored type decides the form, so the text also tells integers from doubles: an
        // integer zero reads "0", a double zero would read "0.0".
        if (CFNumberIsFloatType(static_cast<CFNumberRef>(value))) {
            double number = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &number);
            char text[32];
            std::snprintf(text, sizeof(text), "%.1f", number);
            return text;
        }
        int32_t number = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number);
        return std::to_string(number);
    }
    if (type == CFArrayGetTypeID()) {
        std::string text = "[";
        CFArrayRef array = static_cast<CFArrayRef>(value);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            // Recurses into each element, so nested arrays read as "[[1], [2, 3]]".
            text += (i > 0 ? ", " : "") + describe(CFArrayGetValueAtIndex(array, i));
        }
        return text + "]";
    }
    if (type == CFDictionaryGetTypeID()) {
        return "{dictionary}";
    }
    return "<other>";
}

// The quotes that describe() puts around strings matter in the expected text: "2" in quotes is a
// string, a bare 2 is a number.
struct OptionCase {
    const char* options;
    const char* key;
    const char* want;   // describe() of the value, "<none>" when absent
};

}  // namespace

TEST(CUPSOptionParser, TypedNames)
{
    // A suffix in the option name selects the type: "..n." a number, "..b." a boolean, "..a." with
    // an index an array element, "..d." a group before the member name. Boolean text matches
    // "true" in lower case anywhere, so "untrue" is true and "TRUE" is false. Number text without
    // digits gives an integer 0. A repeated name or index keeps the last value. An index with
    // nothing before it, such as 5 in an empty list, yields no list. "Name..d." has no member
    // after the group, so it stays a plain key.
    const OptionCase cases[] = {
        {"Copies..n.=2", "Copies", "2"},
        {"Gamma..n.=1.8", "Gamma", "1.8"},
        {"Gamma..n.=abc", "Gamma", "0"},
        {"Flag..b.=true", "Flag", "true"},
        {"Flag..b.=untrue", "Flag", "true"},
        {"Flag..b.=TRUE", "Flag", "false"},
        {"Group..d.Name=x", "Name", "\"x\""},
        {"Name..d.=x", "Name..d.", "\"x\""},
        {"List..a.0=x List..a.1=y", "List", "[\"x\", \"y\"]"},
        {"List..a.0..n.=5", "List", "[5]"},
        {"M..a.0..a.0..n.=1 M..a.1..a.0..n.=2 M..a.1..a.1..n.=3", "M", "[[1], [2, 3]]"},
        {"A..a.0=x A..a.0=y", "A", "[\"y\"]"},
        {"Same=1 Same=2", "Same", "\"2\""},
        {"List..a.5=x", "List", "<none>"},
        {"KVIJ_Bidi_Com=0", "KVIJ_Bidi_Com", "\"0\""},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.options);
        CCUPSOptionParser parser;
        parser.ParseCUPSOptions(c.options);
        CCUPSPrintingData data;
        // No embedded groups are passed, so a group name is dropped and its member lands at the
        // top level, as "Name" does for "Group..d.Name".
        ASSERT_EQ(parser.CreateCUPSPrintingData(nullptr, 0, &data), 0);
        EXPECT_EQ(describe(job_cf::lookup(data.GetTypeRef(), c.key)), c.want);
    }
}

TEST(CUPSOptionParser, EmptyStringAndFailures)
{
    CCUPSOptionParser parser;
    parser.ParseCUPSOptions("");
    CCUPSPrintingData empty;
    ASSERT_EQ(parser.CreateCUPSPrintingData(nullptr, 0, &empty), 0);
    // Empty input is a success with no entries, not a failure.
    EXPECT_EQ(CFDictionaryGetCount(empty.GetTypeRef()), 0);

    // An array without an index, arrays nested three deep where two levels work above, and bytes
    // that are not valid UTF-8.
    for (const char* bad : {"List..a.=x", "X..a.0..a.0..a.0=1", "Bad=\xff\xfe"}) {
        SCOPED_TRACE(bad);
        CCUPSOptionParser failing;
        failing.ParseCUPSOptions(bad);
        CCUPSPrintingData data;
        // ParseCUPSOptions is called without a status to check, so bad input has to be reported
        // here.
        EXPECT_EQ(failing.CreateCUPSPrintingData(nullptr, 0, &data), -50);
    }
}

TEST(CUPSOptionParser, EmbeddedGroupsCollectTheirMembers)
{
    CCUPSOptionParser parser;
    parser.ParseCUPSOptions("com.kolva.Mark..d.Size..n.=12 com.kolva.Mark..d.Font=Serif Other=1");
    CFStringRef group = CFSTR("com.kolva.Mark");
    // Naming the group here changes where its members go: they are collected in a dictionary under
    // the group's name instead of at the top level.
    const SCUPSPMPrintingSystemDataEmbedKey keys[] = {{group}};
    CCUPSPrintingData data;
    ASSERT_EQ(parser.CreateCUPSPrintingData(keys, 1, &data), 0);
    CFTypeRef members = job_cf::lookup(data.GetTypeRef(), "com.kolva.Mark");
    ASSERT_TRUE(job_cf::is_dictionary(members));
    EXPECT_EQ(describe(job_cf::lookup(static_cast<CFDictionaryRef>(members), "Size")), "12");
    EXPECT_EQ(describe(job_cf::lookup(static_cast<CFDictionaryRef>(members), "Font")), "\"Serif\"");
    // An option outside the group stays at the top level. It has no type suffix, so its digit is
    // kept as a string.
    EXPECT_EQ(describe(job_cf::lookup(data.GetTypeRef(), "Other")), "\"1\"");
}
