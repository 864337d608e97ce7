// Reader of binary property lists. Every offset, count and reference is checked against the
// data before use, references that lead back into an object being read are refused, and the
// number of objects made is bounded, so hostile data gives an error, never a crash or a blow-up
// of shared references.
#include "CFBinaryPlist.h"

#include <cmath>
#include <cstring>

namespace kvcf {
namespace {

// Read takes fields at offsets 6, 7, 8, 16 and 24 of the trailer; the last is 8 bytes wide, so it
// ends exactly at byte 32.
constexpr size_t kTrailerSize = 32;
// Bounds the recursion of Object and with it the stack. The top object has depth 0, so depth 512
// is still read and 513 is refused.
constexpr int kMaxDepth = 512;
// Counts calls to Object, not distinct objects, because a shared object is built again at each
// reference. Thirty nested arrays that each name the next one twice would otherwise ask for about
// 2^30 objects from a tiny file.
constexpr size_t kMaxObjectsMade = 1u << 20;

// Good for a single Read: mMade is not reset, and Object relies on the trailer fields that Read
// has checked. The bytes are borrowed and must stay valid until Read returns.
class Reader {
public:
    Reader(const uint8_t* bytes, size_t count, CFOptionFlags options)
        : mBytes(bytes), mCount(count), mOptions(options) {}

    CFPropertyListRef Read(std::string* error)
    {
        // Only seven characters are compared, so the last version digit may be anything. The size
        // test comes first, since it makes both the comparison and the trailer pointer stay inside
        // the data.
        if (mCount < 8 + kTrailerSize || std::memcmp(mBytes, "bplist0", 7) != 0) {
            return Fail(error, "Not a binary property list");
        }
        const uint8_t* trailer = mBytes + mCount - kTrailerSize;
        mOffsetSize = trailer[6];
        mRefSize = trailer[7];
        mObjectCount = BigEndian(trailer + 8, 8);
        const uint64_t top = BigEndian(trailer + 16, 8);
        mOffsetTable = BigEndian(trailer + 24, 8);
        // The order counts: a zero offset size is refused before the division, and a table beyond
        // the trailer before the subtraction that would wrap. Dividing avoids an overflowing
        // product. With 100 bytes, a table at 48 and 1-byte offsets, at most (100 - 32 - 48) / 1 =
        // 20 objects are accepted.
        if (mOffsetSize < 1 || mOffsetSize > 8 || mRefSize < 1 || mRefSize > 8 ||
            mObjectCount == 0 || top >= mObjectCount || mOffsetTable < 8 ||
            mOffsetTable >= mCount - kTrailerSize ||
            mObjectCount > (mCount - kTrailerSize - mOffsetTable) / mOffsetSize) {
            return Fail(error, "Encountered a malformed binary property list (trailer)");
        }
        // Sized only after the object count has been bounded by the file size, so a huge count
        // cannot ask for a huge allocation.
        mInProgress.assign(size_t(mObjectCount), false);
        CFPropertyListRef result = Object(top, 0);
        if (result == nullptr) {
            return Fail(error, "Encountered a malformed binary property list");
        }
        return result;
    }

private:
    static CFPropertyListRef Fail(std::string* error, const char* text)
    {
        if (error != nullptr) {
            *error = text;
        }
        return nullptr;
    }

    // Checks nothing: callers make sure that the n bytes are readable and that n is at most 8, as
    // higher bytes would be shifted out. The bytes 01 02 give 1 << 8 | 2 = 258.
    static uint64_t BigEndian(const uint8_t* p, size_t n)
    {
        uint64_t value = 0;
        for (size_t i = 0; i < n; ++i) {
            value = value << 8 | p[i];
        }
        return value;
    }

    // The object area is everything between the header and the offset table.
    bool Inside(uint64_t offset, uint64_t length) const
    {
        // The length is compared with the space left, not added to the offset, since that sum
        // could wrap. The subtraction is reached only when offset <= mOffsetTable. A zero length
        // at the very end passes, which empty objects need.
        return offset >= 8 && offset <= mOffsetTable && length <= mOffsetTable - offset;
    }

    bool ObjectOffset(uint64_t index, uint64_t* offset) const
    {
        // This test keeps the table read below inside the file, because Read has checked that all
        // mObjectCount entries fit before the trailer.
        if (index >= mObjectCount) {
            return false;
        }
        *offset = BigEndian(mBytes + mOffsetTable + index * mOffsetSize, mOffsetSize);
        return Inside(*offset, 1);
    }

    // The element count of a marker: the low nibble, or a following integer object when 0xF.
    bool Count(uint64_t* offset, uint8_t marker, uint64_t* count) const
    {
        const uint8_t low = marker & 0x0F;
        // On success the offset ends at the first byte of the payload. For the bytes 5F 10 14 the
        // nibble is 0xF, the integer is 1 byte long and holds 20, and the offset moves on by 3 in
        // all.
        ++*offset;
        if (low != 0x0F) {
            *count = low;
            return true;
        }
        if (!Inside(*offset, 1) || (mBytes[*offset] & 0xF0) != 0x10) {
            return false;
        }
        const uint8_t sizeLog = mBytes[*offset] & 0x0F;
        if (sizeLog > 3) {
            return false;
        }
        const uint64_t size = uint64_t(1) << sizeLog;
        if (!Inside(*offset + 1, size)) {
            return false;
        }
        *count = BigEndian(mBytes + *offset + 1, size_t(size));
        *offset += 1 + size;
        return true;
    }

    // Builds the object and everything below it, and returns a reference the caller releases, or
    // null. A null from any child makes its container fail too, so Read sees one null for the
    // whole tree.
    CFTypeRef Object(uint64_t index, int depth)
    {
        uint64_t offset = 0;
        // ObjectOffset must run before mInProgress is indexed, as it is what proves the index to
        // be in range.
        if (depth > kMaxDepth || !ObjectOffset(index, &offset) || mInProgress[size_t(index)] ||
            ++mMade > kMaxObjectsMade) {
            return nullptr;
        }
        const bool mutableContainers = mOptions != kCFPropertyListImmutable;
        const bool mutableLeaves = mOptions == kCFPropertyListMutableContainersAndLeaves;
        const uint8_t marker = mBytes[offset];
        switch (marker & 0xF0) {
        case 0x00:
            if (marker == 0x08) {
                return kCFBooleanFalse;
            }
            if (marker == 0x09) {
                return kCFBooleanTrue;
            }
            return nullptr;   // null and fill bytes are no property-list values
        case 0x10: {
            const uint8_t sizeLog = marker & 0x0F;
            if (sizeLog > 4) {
                return nullptr;
            }
            const uint64_t size = uint64_t(1) << sizeLog;
            if (!Inside(offset + 1, size)) {
                return nullptr;
            }
            // 16-byte integers keep their low 64 bits; 8-byte ones are signed.
            const uint8_t* p = mBytes + offset + 1 + (size == 16 ? 8 : 0);
            // Shorter integers are zero-extended: a single FF byte reads as 255, while eight FF
            // bytes read as -1.
            const int64_t value = int64_t(BigEndian(p, size_t(size == 16 ? 8 : size)));
            return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
        }
        case 0x20: {
            const uint8_t sizeLog = marker & 0x0F;
            if ((sizeLog != 2 && sizeLog != 3) || !Inside(offset + 1, uint64_t(1) << sizeLog)) {
                return nullptr;
            }
            double value;
            if (sizeLog == 2) {
                const uint32_t bits = uint32_t(BigEndian(mBytes + offset + 1, 4));
                float f;
                // The bits are copied rather than cast through a pointer, which would break the
                // aliasing rules. BigEndian has already put them in host order.
                std::memcpy(&f, &bits, sizeof f);
                value = f;
            } else {
                const uint64_t bits = BigEndian(mBytes + offset + 1, 8);
                std::memcpy(&value, &bits, sizeof value);
            }
            return CFNumberCreate(nullptr, kCFNumberFloat64Type, &value);
        }
        case 0x30: {
            if (marker != 0x33 || !Inside(offset + 1, 8)) {
                return nullptr;
            }
            const uint64_t bits = BigEndian(mBytes + offset + 1, 8);
            double at;
            std::memcpy(&at, &bits, sizeof at);
            // An infinity or a NaN fits no point in time, so it fails the whole read.
            return std::isfinite(at) ? CFDateCreate(nullptr, at) : nullptr;
        }
        case 0x40: {
            uint64_t count = 0;
            if (!Count(&offset, marker, &count) || !Inside(offset, count)) {
                return nullptr;
            }
            if (mutableLeaves) {
                CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
                CFDataAppendBytes(data, mBytes + offset, CFIndex(count));
                return data;
            }
            return CFDataCreate(nullptr, mBytes + offset, CFIndex(count));
        }
        case 0x50:
        case 0x60: {
            uint64_t count = 0;
            const bool wide = (marker & 0xF0) == 0x60;
            // The count is held to the file size before it is doubled: a count of 2^63 times 2
            // would wrap to 0 and pass Inside.
            if (!Count(&offset, marker, &count) || count > mCount ||
                !Inside(offset, wide ? count * 2 : count)) {
                return nullptr;
            }
            std::u16string chars;
            chars.reserve(size_t(count));
            for (uint64_t i = 0; i < count; ++i) {
                // Narrow bytes are widened one to one, and wide units are copied as they come, so
                // surrogate pairs stay two units.
                chars.push_back(wide ? char16_t(mBytes[offset + 2 * i] << 8 |
                                                mBytes[offset + 2 * i + 1])
                                     : char16_t(mBytes[offset + i]));
            }
            return mutableLeaves ? static_cast<CFTypeRef>(NewMutableString(std::move(chars)))
                                 : static_cast<CFTypeRef>(NewString(std::move(chars)));
        }
        case 0x80: {
            // The nibble holds the size less one: 0x80 has 1 byte and 0x87 has 8. The value comes
            // out as an ordinary number.
            const uint64_t size = uint64_t(marker & 0x0F) + 1;
            if (size > 8 || !Inside(offset + 1, size)) {
                return nullptr;
            }
            const int64_t value = int64_t(BigEndian(mBytes + offset + 1, size_t(size)));
            return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
        }
        case 0xA0:
        case 0xC0: {   // arrays, and sets read as arrays
            uint64_t count = 0;
            if (!Count(&offset, marker, &count) || count > mObjectCount ||
                !Inside(offset, count * mRefSize)) {
                return nullptr;
            }
            // The mark is set only while the children are read, so two siblings may share an
            // object but a child may not lead back here. Each way out of the loop has to clear it.
            mInProgress[size_t(index)] = true;
            CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
            for (uint64_t i = 0; i < count; ++i) {
                CFTypeRef item = Object(BigEndian(mBytes + offset + i * mRefSize, mRefSize),
                                        depth + 1);
                if (item == nullptr) {
                    CFRelease(array);
                    mInProgress[size_t(index)] = false;
                    return nullptr;
                }
                CFArrayAppendValue(array, item);
                // The array's callbacks have retained the item, so the reader's own reference is
                // dropped.
                CFRelease(item);
            }
            mInProgress[size_t(index)] = false;
            // The array has to be mutable while it is filled; its final state is set only now.
            Obj<__CFArray>(array)->mMutable = mutableContainers;
            return array;
        }
        case 0xD0: {
            uint64_t count = 0;
            // All key references come first, then all value references. With 3 pairs and 1-byte
            // references, the second key is at byte 1 and its value at byte 3 + 1 = 4.
            if (!Count(&offset, marker, &count) || count > mObjectCount ||
                !Inside(offset, count * 2 * mRefSize)) {
                return nullptr;
            }
            mInProgress[size_t(index)] = true;
            CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
                nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            bool ok = true;
            for (uint64_t i = 0; i < count && ok; ++i) {
                // Keys are always immutable strings.
                const CFOptionFlags saved = mOptions;
                mOptions = kCFPropertyListImmutable;
                CFTypeRef key = Object(BigEndian(mBytes + offset + i * mRefSize, mRefSize),
                                       depth + 1);
                // Restored before the value is read, as the value must follow the caller's options
                // again.
                mOptions = saved;
                CFTypeRef value = key == nullptr
                                      ? nullptr
                                      : Object(BigEndian(mBytes + offset + (count + i) * mRefSize,
                                                         mRefSize),
                                               depth + 1);
                ok = key != nullptr && value != nullptr && CFGetTypeID(key) == kTypeString;
                if (ok) {
                    // With a repeated key the later pair replaces the earlier one.
                    CFDictionarySetValue(dict, key, value);
                }
                // Key and value are released whether or not the pair was stored: the key may exist
                // when the value failed, or be of the wrong type.
                if (key != nullptr) {
                    CFRelease(key);
                }
                if (value != nullptr) {
                    CFRelease(value);
                }
            }
            mInProgress[size_t(index)] = false;
            if (!ok) {
                CFRelease(dict);
                return nullptr;
            }
            Obj<__CFDictionary>(dict)->mMutable = mutableContainers;
            return dict;
        }
        default: return nullptr;
        }
    }

    const uint8_t* mBytes;
    size_t mCount;
    CFOptionFlags mOptions;
    uint8_t mOffsetSize = 0;
    uint8_t mRefSize = 0;
    uint64_t mObjectCount = 0;
    // Also the end of the object area, which Inside measures against.
    uint64_t mOffsetTable = 0;
    // One flag for each object index, set while that array or dictionary is having its children
    // read.
    std::vector<bool> mInProgress;
    size_t mMade = 0;
};

}  // namespace

CFPropertyListRef ReadBinaryPropertyList(const uint8_t* bytes, size_t count, CFOptionFlags options,
                                         std::string* error)
{
    return Reader(bytes, count, options).Read(error);
}

}  // namespace kvcf
