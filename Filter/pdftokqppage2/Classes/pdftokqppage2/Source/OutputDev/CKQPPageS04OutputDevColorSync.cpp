// Colour sync on the page device: the output profile (from the document's output intent or
// sRGB) and the conversion of finished image blocks from wide-gamut ICC profiles into it.
#include "CKQPPageS04OutputDev.h"

#include "CKQPColorSpace.h"
#include "CBuffer.h"
#include "CCFArray.h"
#include "CCFData.h"
#include "CCFString.h"
#include "CColorSyncProfile.h"
#include "CColorSyncTransform.h"
#include "CException.h"
#include "UMemory.h"

#include "Dict.h"
#include "Job/PDFReference.h"
#include "Object.h"
#include "PDF/PDFCatalog.h"

#include <CoreGraphics/CGPDFStream.h>

// Only a ColorManagement setting of 2 together with a document that has a catalogue leads to the
// output intent; any other combination opens sRGB. This has to run before ConvertBlockColorSync,
// which reads mOutputProfile both for its name and as the destination of the transform.
OSStatus CKQPPageS04OutputDev::InitializeColorSync(PDFReference* document)
{
    if (Setting("ColorManagement", 0) == 2 && document != nullptr &&
        document->GetCatalog() != nullptr) {
        return SetICCProfileFromOutputIntent(document->GetCatalog()->GetCatalogRef());
    }
    return mOutputProfile->OpenProfile(kColorSyncSRGBProfile);
}

OSStatus CKQPPageS04OutputDev::SetICCProfileFromOutputIntent(CGPDFDictionary* catalogue)
{
    CGPDFArrayRef intents = nullptr;
    if (catalogue == nullptr || !CGPDFDictionaryGetArray(catalogue, "OutputIntents", &intents)) {
        return mOutputProfile->OpenProfile(kColorSyncSRGBProfile);
    }
    const size_t count = CGPDFArrayGetCount(intents);
    for (size_t i = 0; i < count; ++i) {
        CGPDFDictionaryRef intent = nullptr;
        if (!CGPDFArrayGetDictionary(intents, i, &intent)) {
            continue;
        }
        CGPDFStreamRef stream = nullptr;
        if (!CGPDFDictionaryGetStream(intent, "DestOutputProfile", &stream) || stream == nullptr) {
            continue;
        }
        CGPDFInteger n = 0;
        // A profile stream without an integer N ends the search at once with sRGB, whereas a
        // readable N other than 3 only moves on to the next intent. So a four-component profile
        // listed first does not hide a three-component one listed after it.
        if (!CGPDFDictionaryGetInteger(CGPDFStreamGetDictionary(stream), "N", &n)) {
            return mOutputProfile->OpenProfile(kColorSyncSRGBProfile);
        }
        if (n != 3) {
            continue;
        }
        CGPDFDataFormat format = CGPDFDataFormatRaw;
        CFDataRef data = CGPDFStreamCopyData(stream, &format);
        // The copied stream data belongs to this function and is released whether or not the
        // profile opens. A stream that yields no data counts as a failed open and takes the same
        // sRGB fallback below.
        const OSStatus status = data != nullptr ? mOutputProfile->OpenProfile(data) : -108;
        if (data != nullptr) {
            CFRelease(data);
        }
        if (status != 0) {
            return mOutputProfile->OpenProfile(kColorSyncSRGBProfile);
        }
    }
    return 0;
}

// An array with at least two elements is named by the description of its embedded profile;
// everything else is treated as a PDF name object, so DeviceRGB is answered as that very text.
// ConvertBlockColorSync compares this name with the output profile's description.
OSStatus CKQPPageS04OutputDev::GetColorSpaceName(Dict* imageDict, CCFString* name)
{
    if (imageDict == nullptr || name == nullptr) {
        return -108;
    }
    Object cs;
    imageDict->lookup("ColorSpace", &cs);
    OSStatus status;
    if (cs.isArray() && cs.arrayGetLength() > 1) {
        CColorSyncProfile profile;
        status = GetColorSyncProfileWithPDFArray(&cs, &profile);
        if (status == 0) {
            status = GetColorSpaceNameWithColorSyncProfile(profile, name);
        }
    } else {
        status = GetColorSpaceNameFromPDFNameObject(&cs, name);
    }
    cs.free();
    return status;
}

OSStatus CKQPPageS04OutputDev::GetColorSpaceNameFromPDFNameObject(Object* object, CCFString* name)
{
    if (name == nullptr) {
        return -108;
    }
    // An object that is null or not a name does not count as an error here: a string is still made
    // and attached, and the answer is 0. Callers therefore can't take success as proof that the
    // image had a named colour space.
    const char* text = object != nullptr && object->isName() ? object->getName() : "";
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingASCII);
    if (s == nullptr) {
        return -50;
    }
    name->Attach(s, false);
    return 0;
}

OSStatus CKQPPageS04OutputDev::GetColorSyncProfileWithPDFArray(Object* colorSpaceArray,
                                                               CColorSyncProfile* profile)
{
    if (colorSpaceArray == nullptr || !colorSpaceArray->isArray() ||
        colorSpaceArray->arrayGetLength() <= 1) {
        return -108;
    }
    Object stream;
    colorSpaceArray->arrayGet(1, &stream);
    // Only the kind of element 1 matters, so the fetched object is freed before the whole array is
    // handed on. An ICC-based space holds a stream there; an indexed space such as [/Indexed
    // /DeviceRGB 255 ...] holds a name and gets -108.
    const bool isStream = stream.isStream();
    stream.free();
    return isStream ? CKQPColorSpace::GetColorSyncProfileWithColorSpaceObject(colorSpaceArray,
                                                                                profile)
                    : -108;
}

OSStatus CKQPPageS04OutputDev::GetColorSpaceNameWithColorSyncProfile(ColorSyncProfileRef profile,
                                                                     CCFString* name)
{
    return CKQPColorSpace::GetColorSyncDescriptionWithColorSyncProfile(profile, name);
}

OSStatus CKQPPageS04OutputDev::GetColorSpaceData(Dict* imageDict, CCFData* data)
{
    return CKQPColorSpace::GetColorSpaceData(imageDict, data);
}

// Accepts only an array whose element 1 is a stream with an integer N of 3. The conversion works
// on blocks of four bytes a pixel with three-component profiles, so gray and CMYK profiles must be
// turned away here. Each fetched object is freed on the way out, because these objects do not
// release themselves.
bool CKQPPageS04OutputDev::IsAbleToConvertColorSpace(Dict* imageDict)
{
    if (imageDict == nullptr) {
        return false;
    }
    Object cs;
    imageDict->lookup("ColorSpace", &cs);
    bool able = false;
    if (cs.isArray() && cs.arrayGetLength() > 1) {
        Object stream;
        cs.arrayGet(1, &stream);
        if (stream.isStream() && stream.streamGetDict() != nullptr) {
            Object n;
            stream.streamGetDict()->lookup("N", &n);
            able = n.isInt() && n.getInt() == 3;
            n.free();
        }
        stream.free();
    }
    cs.free();
    return able;
}

// The device converts from the same three wide-gamut spaces (Adobe RGB (1998), ProPhoto RGB,
// ColorMatch RGB) that GetKFNColorSpace answers 0 for.
bool CKQPPageS04OutputDev::IsNeedColorSpaceConversion(CFStringRef description)
{
    return CKQPColorSpace::GetKFNColorSpace(description) == 0;
}

OSStatus CKQPPageS04OutputDev::GetColorSyncTransformSequenceArray(ColorSyncProfileRef source,
                                                                  ColorSyncProfileRef destination,
                                                                  CCFArray* sequence)
{
    return CKQPColorSpace::GetColorSyncTransformSequenceArray(source, destination, sequence);
}

// An image that does not qualify returns quietly, while a failure after that point throws. The
// caller's block is replaced in the last two lines alone, so after an early return or an exception
// *block still points at the original memory.
void CKQPPageS04OutputDev::ConvertBlockColorSync(Dict* imageDict, uint8_t** block, uint32_t w,
                                                 uint32_t h)
{
    CCFString name;
    if (imageDict == nullptr || GetColorSpaceName(imageDict, &name) != 0 ||
        !IsAbleToConvertColorSpace(imageDict)) {
        return;
    }
    CCFString output;
    OSStatus status = mOutputProfile->GetProfileDescriptions(&output);
    if (status != 0) {
        CException::Throw(status);
    }
    int32_t cm = 0;
    status = ReadSetting("ColorManagement", &cm);
    if (status != 0) {
        CException::Throw(status);
    }
    const auto text = static_cast<CFStringRef>(name.GetTypeRef());
    Object cs;
    imageDict->lookup("ColorSpace", &cs);
    // One of the listed wide-gamut profiles is converted whatever the ColorManagement setting
    // says. Any other profile gets a second chance below, and needs a name different from the
    // output profile's, a setting of 2 and a valid output profile.
    bool convert = cs.isArray() && cs.arrayGetLength() > 1 && IsNeedColorSpaceConversion(text);
    cs.free();
    if (!convert) {
        const auto out = static_cast<CFStringRef>(output.GetTypeRef());
        convert = text != nullptr && out != nullptr &&
                  CFStringCompare(text, out, 0) != kCFCompareEqualTo && cm == 2 &&
                  mOutputProfile->IsValid();
    }
    if (!convert) {
        return;
    }
    // The width is rounded up to a multiple of 8 pixels and the product is taken in 64 bits so
    // that large blocks don't wrap. A block 10 wide and 2 high gets 2 * 4 * 16 = 128 bytes,
    // although its rows are written 40 bytes apart. A zero width or height gives 0 and throws.
    const uint64_t size = uint64_t(h) * 4 * ((uint64_t(w) + 7) & ~uint64_t(7));
    if (size == 0) {
        CException::Throw(-50);
    }
    CBuffer buffer;
    status = buffer.Allocate(size, true);
    if (status != 0) {
        CException::Throw(status);
    }
    CCFData data;
    status = GetColorSpaceData(imageDict, &data);
    if (status != 0) {
        CException::Throw(status);
    }
    CColorSyncProfile source;
    status = source.OpenProfile(static_cast<CFDataRef>(data.GetTypeRef()));
    if (status != 0) {
        CException::Throw(status);
    }
    CCFArray sequence;
    status = GetColorSyncTransformSequenceArray(source, *mOutputProfile, &sequence);
    if (status != 0) {
        CException::Throw(status);
    }
    CColorSyncTransform transform;
    status = transform.CreateTransform(sequence, nullptr);
    if (status != 0) {
        CException::Throw(status);
    }
    if (!transform.Convert(*block, w, h, size_t(w) * 4, kColorSync8BitInteger, 3,
                           buffer.GetBuffer(), size_t(w) * 4, kColorSync8BitInteger, 3,
                           nullptr)) {
        CException::Throw(-50);
    }
    // Once the old block is freed, Detach hands over the converted memory; without it the buffer
    // object would still own what the caller now holds.
    freeMem(*block);
    *block = static_cast<uint8_t*>(buffer.Detach());
}
