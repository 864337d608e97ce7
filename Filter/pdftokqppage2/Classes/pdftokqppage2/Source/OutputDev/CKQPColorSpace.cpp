/*
 * Reads the ICC profile embedded in a PDF colour space, finds its name, and converts 8-bit RGB
 * samples from it into sRGB or Adobe RGB (1998). The path runs from the PDF object to its stream's
 * bytes, to an opened profile, to a two-step transform, and then to one pixel or a whole image.
 * Entry points that take a dictionary look up "ColorSpace" and pass the array on. Failures come
 * back as status codes, except on the interpreter's pixel path, which keeps the unconverted bytes
 * and reports 0. Nothing is cached between calls, so each conversion reads the profile and builds
 * its transform again.
 */
#include "CKQPColorSpace.h"

#include "CBuffer.h"
#include "CCFArray.h"
#include "CCFBundle.h"
#include "CCFData.h"
#include "CCFString.h"
#include "CColorSyncProfile.h"
#include "CColorSyncTransform.h"

#include "Dict.h"
#include "Object.h"
#include "PDFStream.h"

#include <cstring>
#include <string>

namespace {

const CFStringRef kColorSyncBundle = CFSTR("com.apple.ColorSync");

// The whole decoded data of a stream object as a platform data object, or null.
CFDataRef copy_stream_data(Object* stream)
{
    PDFStream* str = stream->getStream();
    if (str == nullptr) {
        return nullptr;
    }
    str->reset();
    // Read through: data larger than the stream's window are not in it at once.
    std::string bytes;
    // The loop reads until a call returns 0 or less. With full reads, a 40000-byte profile arrives
    // as 16384, 16384 and 7232 bytes.
    unsigned char piece[1 << 14];
    for (long got; (got = str->ReadBytes(piece, long(sizeof(piece)))) > 0;) {
        bytes.append(reinterpret_cast<const char*>(piece), size_t(got));
    }
    // An empty stream gives null instead of an empty data object, which the caller turns into
    // -108. CFDataCreate copies the bytes, so the local string may go away; the caller owns the
    // returned reference.
    CFDataRef data = !bytes.empty() ? CFDataCreate(kCFAllocatorDefault,
                                                   reinterpret_cast<const UInt8*>(bytes.data()),
                                                   CFIndex(bytes.size()))
                                    : nullptr;
    // Reached with or without data, so every reset is paired with a close.
    str->close();
    return data;
}

// Exact, case-sensitive comparison. A null string matches nothing, so a profile without a readable
// name is never taken for a known one.
bool equals(CFStringRef a, const char* b)
{
    if (a == nullptr) {
        return false;
    }
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, b, kCFStringEncodingASCII);
    const bool same = s != nullptr && CFStringCompare(a, s, 0) == kCFCompareEqualTo;
    if (s != nullptr) {
        CFRelease(s);
    }
    return same;
}

// Converts tightly packed 8-bit RGB. Both buffers must hold width x height x 3 bytes; nothing here
// checks that, so the callers have to.
OSStatus convert(const void* source, void* destination, unsigned width, unsigned height,
                 ColorSyncProfileRef from, ColorSyncProfileRef to)
{
    CCFArray sequence;
    OSStatus status = CKQPColorSpace::GetColorSyncTransformSequenceArray(from, to, &sequence);
    if (status != 0) {
        return status;
    }
    CColorSyncTransform transform;
    status = transform.CreateTransform(sequence, nullptr);
    if (status != 0) {
        return status;
    }
    // Rows have no padding: 100 pixels take 300 bytes, in the source and in the destination.
    const size_t row = size_t(width) * 3;
    return transform.Convert(source, width, height, row, kColorSync8BitInteger, 0, destination,
                             row, kColorSync8BitInteger, 0, nullptr)
               ? 0
               : -50;
}

}  // namespace

// Fetches a ColorSync constant by its exported name at run time. The result is borrowed from the
// framework and must not be released; null means the bundle or the symbol was not found.
const void* CKQPColorSpace::GetDefinePointer(CFStringRef name)
{
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(kColorSyncBundle);
    if (bundle == nullptr || name == nullptr) {
        return nullptr;
    }
    void* pointer = CFBundleGetDataPointerForName(bundle, name);
    // The symbol is a variable that holds the constant, so the looked-up address has to be
    // dereferenced once to get the constant itself.
    return pointer != nullptr ? *static_cast<const void* const*>(pointer) : nullptr;
}

// Reads the name from the profile's "desc" tag, which comes in two layouts. Null arguments give
// -108, a missing or unusable tag gives -50, and in both cases the text is left as it was.
OSStatus CKQPColorSpace::GetColorSyncDescriptionWithColorSyncProfile(ColorSyncProfileRef profile,
                                                                     CCFString* text)
{
    if (text == nullptr || profile == nullptr) {
        return -108;
    }
    // The copied tag is owned here. The branches below set a status instead of returning, so that
    // they all reach the release at the end.
    CFDataRef tag = ColorSyncProfileCopyTag(profile, CFSTR("desc"));
    if (tag == nullptr) {
        return -50;
    }
    const uint8_t* bytes = CFDataGetBytePtr(tag);
    const CFIndex length = CFDataGetLength(tag);
    OSStatus status = -50;
    // ICC numbers are big-endian. The helper does not check its range: the caller must know that
    // four bytes exist at the offset.
    auto be32 = [&](CFIndex at) {
        return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) |
               (uint32_t(bytes[at + 2]) << 8) | uint32_t(bytes[at + 3]);
    };
    // 28 bytes are the 16-byte header and one 12-byte record, which covers the last read, bytes 24
    // to 27.
    if (length >= 28 && std::memcmp(bytes, "mluc", 4) == 0) {
        // Version 4 profiles: localised UTF-16 texts; the first record's, every offset and
        // length checked against the tag's bytes.
        const uint32_t records = be32(8), recordSize = be32(12);
        // A record shorter than 12 bytes could not hold the text length and offset read next.
        if (records >= 1 && recordSize >= 12) {
            const uint32_t textLength = be32(20), offset = be32(24);
            // The sum is made in 64 bits. In 32 bits, an offset of 0xFFFFFFFF plus a length of 2
            // would wrap to 1 and pass the test.
            if (textLength >= 2 && uint64_t(offset) + textLength <= uint64_t(length)) {
                // Clearing the lowest bit drops a stray odd byte, since UTF-16 units take two: a
                // length of 35 is read as 34.
                CFStringRef s = CFStringCreateWithBytes(kCFAllocatorDefault, bytes + offset,
                                                        CFIndex(textLength & ~1u),
                                                        kCFStringEncodingUTF16BE, false);
                if (s != nullptr) {
                    text->Attach(s, false);
                    status = 0;
                }
            }
        }
    } else if (length >= 12) {
        // The older layout has a character count at byte 8 and ASCII text from byte 12. The count
        // includes the terminating zero, so count - 1 characters are taken: "sRGB IEC61966-2.1"
        // has 17 characters and a count of 18, and needs a tag of at least 29 bytes.
        const uint32_t count = (uint32_t(bytes[8]) << 24) | (uint32_t(bytes[9]) << 16) |
                               (uint32_t(bytes[10]) << 8) | uint32_t(bytes[11]);
        // The count comes from the document: never beyond the tag's bytes.
        if (count >= 2 && uint64_t(count) - 1 <= uint64_t(length - 12)) {
            CFStringRef s = CFStringCreateWithBytes(kCFAllocatorDefault, bytes + 12,
                                                    CFIndex(count - 1), kCFStringEncodingASCII,
                                                    false);
            if (s != nullptr) {
                text->Attach(s, false);
                status = 0;
            }
        }
    }
    CFRelease(tag);
    return status;
}

// Joins the two halves of the work, profile bytes first and then the opened profile. A failure to
// get the bytes is returned unchanged and the profile is not opened.
OSStatus CKQPColorSpace::GetColorSyncProfileWithColorSpaceObject(Object* colorSpace,
                                                                 CColorSyncProfile* profile)
{
    if (profile == nullptr) {
        return -108;
    }
    CCFData data;
    const OSStatus status = GetColorSpaceDataWithColorSpaceObject(colorSpace, &data);
    return status != 0 ? status : profile->OpenProfile(data);
}

OSStatus CKQPColorSpace::GetColorSyncProfileWithPDFStreamDictionary(Dict* imageDict,
                                                                    CColorSyncProfile* profile)
{
    if (imageDict == nullptr || profile == nullptr) {
        return -108;
    }
    Object cs;
    imageDict->lookup("ColorSpace", &cs);
    // A colour space given as a plain name, such as DeviceRGB, has no embedded profile and ends
    // here with -108.
    const OSStatus status = cs.isArray() && cs.arrayGetLength() >= 2
                                ? GetColorSyncProfileWithColorSpaceObject(&cs, profile)
                                : -108;
    // Objects filled by lookup are not released by their destructor, so this must run on success
    // and failure alike.
    cs.free();
    return status;
}

OSStatus CKQPColorSpace::GetColorSyncDescription(Dict* imageDict, CCFString* text)
{
    CColorSyncProfile profile;
    const OSStatus status = GetColorSyncProfileWithPDFStreamDictionary(imageDict, &profile);
    return status != 0 ? status : GetColorSyncDescriptionWithColorSyncProfile(profile, text);
}

OSStatus CKQPColorSpace::GetColorSpaceData(Dict* imageDict, CCFData* data)
{
    if (imageDict == nullptr || data == nullptr) {
        return -108;
    }
    Object cs;
    imageDict->lookup("ColorSpace", &cs);
    // The array test is left to the called method, so a missing or plain-name colour space also
    // gives -108 here.
    const OSStatus status = GetColorSpaceDataWithColorSpaceObject(&cs, data);
    cs.free();
    return status;
}

OSStatus CKQPColorSpace::GetColorSpaceDataWithColorSpaceObject(Object* colorSpace, CCFData* data)
{
    // Only the shape is tested, not the family name in element 0. An Indexed array passes this
    // test, but its element 1 is a base space and not a stream, so it ends with -50.
    if (data == nullptr || colorSpace == nullptr || !colorSpace->isArray() ||
        colorSpace->arrayGetLength() < 2) {
        return -108;
    }
    Object stream;
    colorSpace->arrayGet(1, &stream);
    OSStatus status = -50;
    if (stream.isStream()) {
        CFDataRef bytes = copy_stream_data(&stream);
        // An empty stream is reported as -108, unlike the -50 for an element that is not a stream.
        // The wrapper is attached in both cases and then holds null.
        status = bytes != nullptr ? 0 : -108;
        data->Attach(bytes, false);
    }
    stream.free();
    return status;
}

// Only these two exact names pass unconverted. A null description matches neither and so asks for
// conversion.
bool CKQPColorSpace::IsNeedColorSpaceConversion(CFStringRef description)
{
    return !equals(description, "sRGB IEC61966-2.1") && !equals(description, "Adobe RGB (1998)");
}

// Gives 0 for the three named wide-gamut spaces and 1 for everything else, a null description
// included.
int CKQPColorSpace::GetKFNColorSpace(CFStringRef description)
{
    return equals(description, "Adobe RGB (1998)") || equals(description, "ProPhoto RGB") ||
                   equals(description, "ColorMatch RGB")
               ? 0
               : 1;
}

// Builds the two-step recipe for a transform: source device values to the profile connection
// space, then from there to the destination device, both with perceptual intent.
OSStatus CKQPColorSpace::GetColorSyncTransformSequenceArray(ColorSyncProfileRef source,
                                                            ColorSyncProfileRef destination,
                                                            CCFArray* sequence)
{
    if (sequence == nullptr || source == nullptr || destination == nullptr) {
        return -108;
    }
    const void* keyProfile = GetDefinePointer(CFSTR("kColorSyncProfile"));
    const void* keyIntent = GetDefinePointer(CFSTR("kColorSyncRenderingIntent"));
    const void* perceptual = GetDefinePointer(CFSTR("kColorSyncRenderingIntentPerceptual"));
    const void* keyTag = GetDefinePointer(CFSTR("kColorSyncTransformTag"));
    const void* toPCS = GetDefinePointer(CFSTR("kColorSyncTransformDeviceToPCS"));
    const void* fromPCS = GetDefinePointer(CFSTR("kColorSyncTransformPCSToDevice"));
    if (keyProfile == nullptr || keyIntent == nullptr || keyTag == nullptr) {
        return -50;  // a key that cannot be fetched makes no usable step
    }
    const void* keys[3] = {keyProfile, keyIntent, keyTag};
    // Keys and values are matched by index, so all three arrays must keep the order profile,
    // intent, tag.
    const void* first[3] = {source, perceptual, toPCS};
    const void* second[3] = {destination, perceptual, fromPCS};
    // A value that could not be fetched is left out.
    auto step = [&](const void** values) {
        // The pairs are packed without gaps, since the dictionary takes the first n of each array.
        // Without a perceptual constant, profile and tag land at 0 and 1 and n is 2.
        const void* k[3];
        const void* v[3];
        CFIndex n = 0;
        for (int i = 0; i < 3; ++i) {
            if (values[i] != nullptr) {
                k[n] = keys[i];
                v[n] = values[i];
                ++n;
            }
        }
        return CFDictionaryCreate(kCFAllocatorDefault, k, v, n, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks);
    };
    CFDictionaryRef steps[2] = {step(first), step(second)};
    OSStatus status = -50;
    if (steps[0] != nullptr && steps[1] != nullptr) {
        status = sequence->CreateArray(reinterpret_cast<const void**>(steps), 2,
                                       &kCFTypeArrayCallBacks);
    }
    // The array retains its elements through the standard callbacks, so the local references are
    // dropped whether or not it was created. The null test covers a step that failed.
    for (CFDictionaryRef s : steps) {
        if (s != nullptr) {
            CFRelease(s);
        }
    }
    return status;
}

OSStatus CKQPColorSpace::ConvertRGBPixelToSupportedColorSpace(signed char* source,
                                                              ColorSyncProfileRef sourceProfile,
                                                              ColorSyncProfileRef destinationProfile,
                                                              signed char* destination)
{
    if (source == nullptr || destination == nullptr) {
        return -108;
    }
    // A pixel is an image of 1 x 1, so exactly three bytes are read and three written.
    return convert(source, destination, 1, 1, sourceProfile, destinationProfile);
}

OSStatus CKQPColorSpace::ConvertImageToSupportedColorSpace(CBuffer& source, unsigned width,
                                                           unsigned height,
                                                           ColorSyncProfileRef sourceProfile,
                                                           ColorSyncProfileRef destinationProfile,
                                                           CBuffer* result)
{
    if (result == nullptr) {
        return -108;
    }
    // Widening the first factor keeps the product in 64 bits: 40000 x 40000 x 3 is 4.8 billion,
    // more than 32 bits can hold.
    if (uint64_t(width) * height * 3 > source.GetSize()) {
        return -50;
    }
    // The conversion writes into a separate block, so the source stays unchanged and the result is
    // replaced only on success.
    CBuffer block;
    OSStatus status = block.Allocate(source.GetSize(), true);
    if (status != 0) {
        return status;
    }
    status = convert(source.GetBuffer(), block.GetBuffer(), width, height, sourceProfile,
                     destinationProfile);
    if (status == 0) {
        // The size is read before Detach gives the memory away; the result then owns the block.
        const uint64_t size = block.GetSize();
        result->Attach(block.Detach(), size);
    }
    return status;
}

OSStatus CKQPColorSpace::ConvertToSupportedColorSpace(CBuffer& source, Dict* imageDict,
                                                      unsigned width, unsigned height, int toSRGB,
                                                      CBuffer* result)
{
    CColorSyncProfile from;
    OSStatus status = GetColorSyncProfileWithPDFStreamDictionary(imageDict, &from);
    if (status != 0) {
        return status;
    }
    CColorSyncProfile to;
    // Any non-zero toSRGB selects sRGB; 0 selects Adobe RGB (1998).
    status = to.OpenProfile(toSRGB ? kColorSyncSRGBProfile : kColorSyncAdobeRGB1998Profile);
    if (status != 0) {
        return status;
    }
    return ConvertImageToSupportedColorSpace(source, width, height, from, to, result);
}

OSStatus CKQPColorSpace::ConvertRGBPixelToSupportedColorSpaceWithColorSpaceObject(
    signed char* source, Object* colorSpace, int toSRGB, signed char* destination)
{
    if (source == nullptr || destination == nullptr) {
        return 0;
    }
    // The unconverted colour goes in first, so every later failure leaves a usable value without
    // further handling.
    std::memcpy(destination, source, 3);
    if (colorSpace == nullptr) {
        return 0;
    }
    Object array;
    // Either branch leaves a separate object in array, so the one free below fits both.
    if (colorSpace->isDict()) {
        colorSpace->dictLookup("ColorSpace", &array);
    } else {
        colorSpace->copy(&array);
    }
    if (array.isArray() && array.arrayGetLength() > 1) {
        CColorSyncProfile from;
        CColorSyncProfile to;
        // The transform writes to a temporary, so a conversion that fails midway cannot disturb
        // the fallback bytes.
        signed char converted[3];
        if (GetColorSyncProfileWithColorSpaceObject(&array, &from) == 0 &&
            to.OpenProfile(toSRGB ? kColorSyncSRGBProfile : kColorSyncAdobeRGB1998Profile) == 0 &&
            ConvertRGBPixelToSupportedColorSpace(source, from, to, converted) == 0) {
            std::memcpy(destination, converted, 3);
        }
    }
    array.free();
    return 0;
}

// ------------------------------------------------------------------------------------------

bool CKQPColorSpaceService::IsNeedConversion(Object* colorSpaceArray)
{
    // If the profile cannot be opened or has no readable name, the text stays unset, and the
    // interpreter is told that conversion is needed.
    CColorSyncProfile profile;
    CCFString text;
    if (CKQPColorSpace::GetColorSyncProfileWithColorSpaceObject(colorSpaceArray, &profile) == 0) {
        (void)CKQPColorSpace::GetColorSyncDescriptionWithColorSyncProfile(profile, &text);
    }
    return CKQPColorSpace::IsNeedColorSpaceConversion(static_cast<CFStringRef>(text.GetTypeRef()));
}

int CKQPColorSpaceService::ConvertRGBPixel(signed char* source, Object* colorSpaceArray,
                                           int toSRGB, signed char* destination)
{
    return CKQPColorSpace::ConvertRGBPixelToSupportedColorSpaceWithColorSpaceObject(
        source, colorSpaceArray, toSRGB, destination);
}
