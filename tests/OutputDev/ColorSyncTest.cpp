// Colour sync: which profiles the printer path takes as they stand, profile descriptions from
// their "desc" tags (malformed counts refused), and conversion into a supported space.
#include "CBuffer.h"
#include "CCFData.h"
#include "CCFString.h"
#include "CColorSyncProfile.h"
#include "CKQPColorSpace.h"
#include "CKQPPageS04OutputDev.h"

#include <ColorSync/ColorSync.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The caller owns the string this returns and has to release it, as the loop over the cases does.
CFStringRef text(const char* s)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, s, kCFStringEncodingASCII);
}

std::string bytes_of(ColorSyncProfileRef profile)
{
    // The bytes are copied into the string before the data is released, because the byte pointer
    // is good only as long as the data is.
    CFDataRef data = ColorSyncProfileCopyData(profile, nullptr);
    std::string s(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                  size_t(CFDataGetLength(data)));
    CFRelease(data);
    return s;
}

// The profile's bytes with the count of its "desc" text set to count.
std::string with_desc_count(std::string icc, uint32_t count)
{
    // The tag count is the big-endian number right after the 128-byte ICC header. The uint8_t
    // casts keep a byte such as 0x80 from being sign-extended and spoiling the bits above it.
    const uint32_t tags = (uint8_t(icc[128]) << 24) | (uint8_t(icc[129]) << 16) |
                          (uint8_t(icc[130]) << 8) | uint8_t(icc[131]);
    for (uint32_t i = 0; i < tags; ++i) {
        // Table entries are 12 bytes each: signature, offset, size. Entry 2 therefore starts at
        // 132 + 24 = 156, with its offset at 160.
        const size_t entry = 132 + 12 * i;
        if (icc.compare(entry, 4, "desc") == 0) {
            const size_t offset = (uint8_t(icc[entry + 4]) << 24) |
                                  (uint8_t(icc[entry + 5]) << 16) |
                                  (uint8_t(icc[entry + 6]) << 8) | uint8_t(icc[entry + 7]);
            for (int k = 0; k < 4; ++k) {
                // The count follows the tag's 4-byte type and 4 reserved bytes, high byte first:
                // 100000 is written as 00 01 86 A0. The size in the tag table is left alone, so
                // count and tag can disagree.
                icc[offset + 8 + size_t(k)] = char(count >> (24 - 8 * k));
            }
        }
    }
    return icc;
}

// Overwrites four existing bytes, high byte first. It does not grow the string, so at + 4 must not
// exceed its size.
void put32(std::string* s, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k) {
        (*s)[at + size_t(k)] = char(v >> (24 - 8 * k));
    }
}

// The profile as version 4 writes it: its "desc" tag a localised UTF-16 text (an "mluc" of one
// record) at the end of the data.
std::string as_version_4(std::string icc, const std::string& description)
{
    // The head adds up to 28 bytes: type and reserved 8, record count and record size 8, and one
    // record of 12 (language and country, text length, text offset). The text offset written below
    // is therefore 28.
    std::string mluc = std::string("mluc") + std::string(4, '\0');
    mluc += std::string(8, '\0');  // record count, record size
    put32(&mluc, 8, 1);
    put32(&mluc, 12, 12);
    mluc += "enUS" + std::string(8, '\0');
    // The length counts bytes, not characters: the 16 characters of "Adobe RGB (1998)" give 32.
    put32(&mluc, 20, uint32_t(description.size() * 2));
    put32(&mluc, 24, 28);
    for (char c : description) {
        // A zero byte before each character makes big-endian UTF-16, which holds for ASCII input
        // alone.
        mluc.push_back('\0');
        mluc.push_back(c);
    }
    // Tag data has to start on a 4-byte boundary. The padding must come before the table is
    // changed, since the padded size becomes the tag's offset.
    while (icc.size() % 4 != 0) {
        icc.push_back('\0');
    }
    const uint32_t tags = (uint8_t(icc[128]) << 24) | (uint8_t(icc[129]) << 16) |
                          (uint8_t(icc[130]) << 8) | uint8_t(icc[131]);
    for (uint32_t i = 0; i < tags; ++i) {
        const size_t entry = 132 + 12 * i;
        if (icc.compare(entry, 4, "desc") == 0) {
            // The size is read before the new tag is appended, so it is exactly where the tag will
            // land. The old text stays in the data, but the table no longer points to it.
            put32(&icc, entry + 4, uint32_t(icc.size()));
            put32(&icc, entry + 8, uint32_t(mluc.size()));
        }
    }
    icc += mluc;
    // The header's first field is the size of the whole profile, so it is set after the append.
    put32(&icc, 0, uint32_t(icc.size()));
    icc[8] = 4;  // version 4.3
    icc[9] = 0x30;
    return icc;
}

// Opens a profile from its bytes and reads its description: 0 and the ASCII text, or the error.
int description_of(const std::string& icc, std::string* text)
{
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(icc.data()),
                                  CFIndex(icc.size()));
    CColorSyncProfile profile;
    const OSStatus opened = profile.OpenProfile(data);
    // Released whether or not the open succeeded. The description is read after this, so the
    // profile must stay usable without this reference.
    CFRelease(data);
    if (opened != 0) {
        // Reported here so that an open error of -50 can't pass for a refused description, which
        // has the same code.
        ADD_FAILURE() << "the profile does not open";
        return opened;
    }
    CCFString description;
    const int status =
        CKQPColorSpace::GetColorSyncDescriptionWithColorSyncProfile(profile, &description);
    // Zeroed so that a description left invalid comes back as an empty text.
    char buffer[64] = {};
    if (description.IsValid()) {
        CFStringGetCString(static_cast<CFStringRef>(description.GetTypeRef()), buffer,
                           sizeof(buffer), kCFStringEncodingASCII);
    }
    *text = buffer;
    return status;
}

TEST(ColorSync, SupportedSpacesByDescription)
{
    // The class and the device answer separately: for Adobe RGB the device alone asks for
    // conversion, for an empty description the class alone does.
    struct Case {
        const char* description;
        bool classNeeds, deviceNeeds;
        int kfn;
    };
    const Case cases[] = {
        {"sRGB IEC61966-2.1", false, false, 1},
        {"Adobe RGB (1998)", false, true, 0},
        {"ProPhoto RGB", true, true, 0},
        {"ColorMatch RGB", true, true, 0},
        {"", true, false, 1},
    };
    CKQPPageS04OutputDev device;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        CFStringRef s = text(c.description);
        EXPECT_EQ(CKQPColorSpace::IsNeedColorSpaceConversion(s), c.classNeeds);
        EXPECT_EQ(device.IsNeedColorSpaceConversion(s), c.deviceNeeds);
        EXPECT_EQ(CKQPColorSpace::GetKFNColorSpace(s), c.kfn);
        CFRelease(s);
    }
    // A null description gets the same two answers as the empty one in the table.
    EXPECT_TRUE(CKQPColorSpace::IsNeedColorSpaceConversion(nullptr));
    EXPECT_FALSE(device.IsNeedColorSpaceConversion(nullptr));
}

TEST(ColorSync, DescriptionsFromTheDescTag)
{
    for (CFStringRef name : {kColorSyncSRGBProfile, kColorSyncAdobeRGB1998Profile}) {
        CColorSyncProfile profile;
        ASSERT_EQ(profile.OpenProfile(name), 0);
        CCFString description;
        ASSERT_EQ(CKQPColorSpace::GetColorSyncDescriptionWithColorSyncProfile(profile,
                                                                             &description),
                  0);
        char buffer[64] = {};
        CFStringGetCString(static_cast<CFStringRef>(description.GetTypeRef()), buffer,
                           sizeof(buffer), kCFStringEncodingASCII);
        EXPECT_STREQ(buffer, name == kColorSyncSRGBProfile ? "sRGB IEC61966-2.1"
                                                           : "Adobe RGB (1998)");
        CCFData tag;
        // A missing tag is no error: the status is 0, so callers have to test the data itself.
        EXPECT_EQ(profile.GetProfileTag(CFSTR("zzzz"), &tag), 0);
        EXPECT_FALSE(tag.IsValid()) << "an absent tag leaves the data empty";
    }
    // Version 4 profiles keep the text as localised UTF-16.
    {
        ColorSyncProfileRef adobe = ColorSyncProfileCreateWithName(kColorSyncAdobeRGB1998Profile);
        const std::string v4 = as_version_4(bytes_of(adobe), "Adobe RGB (1998)");
        CFRelease(adobe);
        std::string text;
        EXPECT_EQ(description_of(v4, &text), 0);
        EXPECT_EQ(text, "Adobe RGB (1998)");
        // A text that runs past the tag is refused.
        std::string bent = v4;
        // The tag is the last 28 + 32 = 60 bytes, and its text length sits 20 bytes in. The new
        // length is even and positive also as a signed number, so it is its range that must be
        // caught.
        put32(&bent, bent.size() - (28 + 2 * 16) + 20, 0x7FFFFFF0u);
        EXPECT_EQ(description_of(bent, &text), -50);
    }
    // Counts below 2, and counts beyond the tag's own bytes, are refused.
    ColorSyncProfileRef srgb = ColorSyncProfileCreateWithName(kColorSyncSRGBProfile);
    const std::string icc = bytes_of(srgb);
    CFRelease(srgb);
    // 0xFFFFFFFF reads as -1 when taken as signed, so a signed comparison with the tag's size
    // would let it through.
    for (uint32_t count : {0u, 1u, 100000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        std::string text;
        EXPECT_EQ(description_of(with_desc_count(icc, count), &text), -50);
        EXPECT_EQ(text, "") << "a refused description leaves the text empty";
    }
}

TEST(ColorSync, ImagesAndPixelsConvertBetweenProfiles)
{
    CColorSyncProfile adobe, srgb;
    ASSERT_EQ(adobe.OpenProfile(kColorSyncAdobeRGB1998Profile), 0);
    ASSERT_EQ(srgb.OpenProfile(kColorSyncSRGBProfile), 0);
    // A saturated Adobe RGB red lies beyond sRGB's red; a mid grey stays grey.
    const unsigned char pixels[6] = {200, 60, 40, 128, 128, 128};
    CBuffer source;
    ASSERT_EQ(source.Allocate(pixels, sizeof(pixels)), 0);
    CBuffer result;
    ASSERT_EQ(CKQPColorSpace::ConvertImageToSupportedColorSpace(source, 2, 1, adobe, srgb,
                                                                &result),
              0);
    ASSERT_EQ(result.GetSize(), sizeof(pixels));
    const auto* out = static_cast<const unsigned char*>(result.GetBuffer());
    // Red has to rise from 200 and blue to fall below 40. The bounds fix the direction of the
    // change, not the colour engine's exact values.
    EXPECT_GT(out[0], 220);
    EXPECT_LT(out[2], 40);
    EXPECT_NEAR(out[3], out[4], 1);
    EXPECT_NEAR(out[4], out[5], 1);
    // An image larger than its buffer is refused.
    CBuffer refused;
    // 4 x 1 pixels of 3 bytes need 12 bytes, and the source holds 6.
    EXPECT_EQ(CKQPColorSpace::ConvertImageToSupportedColorSpace(source, 4, 1, adobe, srgb,
                                                                &refused),
              -50);
    // 200 does not fit a signed char and is held as -56, with the same bits. The checks below
    // therefore compare bytes, not values.
    signed char pixel[3] = {char(200), 60, 40}, converted[3] = {};
    EXPECT_EQ(CKQPColorSpace::ConvertRGBPixelToSupportedColorSpace(pixel, adobe, srgb, converted),
              0);
    // A single pixel must convert to the same bytes as the first pixel of the image. out points
    // into result, which has to live until here.
    EXPECT_EQ(std::memcmp(converted, out, 3), 0);
    // What is no ICC colour-space array is copied as it stands.
    signed char copied[3] = {};
    EXPECT_EQ(CKQPColorSpace::ConvertRGBPixelToSupportedColorSpaceWithColorSpaceObject(
                  pixel, nullptr, 1, copied),
              0);
    EXPECT_EQ(std::memcmp(copied, pixel, 3), 0);
}

}  // namespace
