// Decoding of the typed CUPS option names.
#include "CCUPSOptionParser.h"

#include <cups/cups.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// The array mark is searched for anywhere in a name, the number and boolean marks only at its end.
// Each mark must stay kMarkLength characters long, because the offsets and erasures below are
// computed with that one constant.
constexpr const char* kDictionaryMark = "..d.";
constexpr const char* kArrayMark = "..a.";
constexpr const char* kNumberMark = "..n.";
constexpr const char* kBooleanMark = "..b.";
constexpr size_t kMarkLength = 4;

bool ends_with(const std::string& text, const char* suffix)
{
    const size_t length = std::strlen(suffix);
    // The length test comes first because text.size() - length would wrap around for a text
    // shorter than the suffix.
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// Leading decimal digits (with an optional sign), 0 when none; saturates instead of overflowing.
long leading_integer(const std::string& text)
{
    const char* p = text.c_str();
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        // Once the value has reached 100000000000, further digits are skipped rather than
        // multiplied in. Fifteen nines therefore give 999999999999, still far above INT32_MAX, so
        // the later clamp to 32 bits gives the same result as the full number would.
        if (value < 100000000000L) {
            value = value * 10 + (*p - '0');
        }
    }
    return negative ? -value : value;
}

CFStringRef make_key(const std::string& key)
{
    return job_cf::make_string(key.c_str());
}

// Inserts and never replaces: a repeated index pushes the earlier element one place up. The index
// is clamped to 0..count because Core Foundation accepts no other insertion position, so index 5
// in an array of two elements lands at 2 and gaps in the numbering close up.
void insert_clamped(CFMutableArrayRef array, long index, CFTypeRef value)
{
    const CFIndex count = CFArrayGetCount(array);
    const CFIndex at = (index < 0) ? 0 : (index > count ? count : static_cast<CFIndex>(index));
    CFArrayInsertValueAtIndex(array, at, value);
}

}  // namespace

OSStatus CCUPSPrintingData::Create()
{
    // The CF type callbacks make the dictionary retain its keys and values and compare keys by
    // content, so a key string built afresh finds an existing entry.
    return CreateMutableDictionary(0, &kCFTypeDictionaryKeyCallBacks,
                                   &kCFTypeDictionaryValueCallBacks);
}

void CCUPSPrintingData::SetValue(CFStringRef key, CFTypeRef value)
{
    if (GetTypeRef() != nullptr && key != nullptr && value != nullptr) {
        CFDictionarySetValue(GetTypeRef(), key, value);
    }
}

CCUPSOptionParser::~CCUPSOptionParser()
{
    if (mOptions != nullptr) {
        cupsFreeOptions(mCount, mOptions);
    }
}

OSStatus CCUPSOptionParser::ParseCUPSOptions(const char* options)
{
    // The parse below starts from a count of 0 and a null array, so options of an earlier call
    // have to be released here or they would leak.
    if (mOptions != nullptr) {
        cupsFreeOptions(mCount, mOptions);
        mOptions = nullptr;
        mCount = 0;
    }
    mCount = cupsParseOptions(options != nullptr ? options : "", 0, &mOptions);
    return 0;
}

// Either output may be null. Both texts are checked all the same, so a query for the name alone
// also fails when the value cannot become a platform string. The checks come before the
// assignments, so a failure leaves both outputs unchanged.
OSStatus CCUPSOptionParser::GetCUPSOptionAt(int index, std::string* name, std::string* value) const
{
    if (index < 0 || index >= mCount || mOptions == nullptr) {
        return -50;
    }
    const cups_option_t& option = mOptions[index];
    // Both texts must be valid UTF-8: a platform string is made of each.
    job_cf::StRef checkName(job_cf::make_string(option.name));
    job_cf::StRef checkValue(job_cf::make_string(option.value != nullptr ? option.value : ""));
    if (checkName.Get() == nullptr || checkValue.Get() == nullptr) {
        return -50;
    }
    if (name != nullptr) {
        name->assign(option.name);
    }
    if (value != nullptr) {
        value->assign(option.value != nullptr ? option.value : "");
    }
    return 0;
}

// Hook for subclasses; the base changes nothing. It runs once for each embedded group's dictionary
// when that group is complete, and once for the whole dictionary at the end, so an override must
// expect both kinds.
OSStatus CCUPSOptionParser::AdjustCUPSPrintingData(CCUPSPrintingData*)
{
    return 0;
}

// Walks the options parsed earlier by ParseCUPSOptions. The decoder moves the index on by as many
// options as one entry used, so an array or an embedded group becomes a single dictionary entry.
// The first failing option ends the walk with its status, and the output then holds only the
// entries decoded before it.
OSStatus CCUPSOptionParser::CreateCUPSPrintingData(const SCUPSPMPrintingSystemDataEmbedKey* keys,
                                                   int keyCount, CCUPSPrintingData* out)
{
    if (out == nullptr) {
        return -108;
    }
    // The table is borrowed, not copied, and the pointer stays in the parser after this call. A
    // null table forces the count to 0, which turns embedded groups off.
    mEmbedKeys = keys;
    mEmbedKeyCount = keys != nullptr ? keyCount : 0;
    OSStatus status = out->Create();
    if (status != 0) {
        return status;
    }
    // The decoder reads options through this back pointer, mostly without a null check, so it has
    // to be set before the first decode.
    mParseData.OnInitialize(this);
    int index = 0;
    while (index < mCount) {
        std::string key;
        job_cf::StRef value;
        const int before = index;
        status = mParseData.CreateCUPSOptionParseData(&index, &key, &value);
        if (status != 0) {
            return status;
        }
        if (index <= before) {
            ++index;   // every entry consumes at least one option
        }
        if (key.empty()) {
            continue;   // a run of stray array elements without a first element
        }
        job_cf::StRef name(make_key(key));
        if (name.Get() == nullptr) {
            return -50;
        }
        // Setting replaces, so when a key occurs twice the later entry wins.
        out->SetValue(static_cast<CFStringRef>(name.Get()), value.Get());
    }
    return AdjustCUPSPrintingData(out);
}

OSStatus CCUPSOptionParseData::OnInitialize(CCUPSOptionParser* parser)
{
    mParser = parser;
    return 0;
}

// Cuts at the last mark: "a..d.b..d.Copies..n." becomes "Copies..n.". A name that ends in the mark
// is returned whole, since cutting would leave nothing to use as a key.
std::string CCUPSOptionParseData::RemoveCUPSOptionDictionaryKey(const std::string& name)
{
    const size_t at = name.rfind(kDictionaryMark);
    if (at == std::string::npos || at + kMarkLength == name.size()) {
        return name;
    }
    return name.substr(at + kMarkLength);
}

ECUPSOptionDataType CCUPSOptionParseData::ParseCUPSOptionDataType(const std::string& name)
{
    // Tested before the suffixes because an array element can carry one as well: "Size..a.0..n."
    // is an array element whose value is a number, and its suffix is dealt with after the index
    // has been removed.
    if (name.find(kArrayMark) != std::string::npos) {
        return kCUPSOptionDataTypeArray;
    }
    if (ends_with(name, kNumberMark)) {
        return kCUPSOptionDataTypeNumber;
    }
    if (ends_with(name, kBooleanMark)) {
        return kCUPSOptionDataTypeBoolean;
    }
    return kCUPSOptionDataTypeString;
}

ECUPSOptionDataType CCUPSOptionParseData::ParseCUPSOptionDataType(int index)
{
    std::string name;
    if (mParser == nullptr || mParser->GetCUPSOptionAt(index, &name, nullptr) != 0) {
        return kCUPSOptionDataTypeNone;
    }
    // The dictionary prefix goes first, so that an array mark inside the prefix does not make the
    // option an array element.
    return ParseCUPSOptionDataType(RemoveCUPSOptionDictionaryKey(name));
}

OSStatus CCUPSOptionParseData::RemoveCUPSOptionSuffixKey(std::string* name,
                                                         ECUPSOptionDataType* type)
{
    // An array mark is refused here; callers must have removed the indexes with
    // ParseAndRemoveCUPSOptionArrayKey first.
    const ECUPSOptionDataType kind = ParseCUPSOptionDataType(*name);
    if (kind == kCUPSOptionDataTypeArray) {
        return -50;
    }
    if (kind == kCUPSOptionDataTypeNumber || kind == kCUPSOptionDataTypeBoolean) {
        // The type was found by the ending, so the name has at least four characters. "Copies..n."
        // is cut at position 6 and leaves "Copies".
        name->erase(name->size() - kMarkLength);
    }
    if (type != nullptr) {
        *type = kind;
    }
    return 0;
}

// Turns one name and text, already without prefix and array indexes, into a key and a typed
// object. Key and value are written only once the object exists, so a failure leaves both as they
// were.
OSStatus CCUPSOptionParseData::CreateCoupleCUPSOptionParseData(const std::string& name,
                                                               const std::string& text,
                                                               std::string* key,
                                                               job_cf::StRef* value)
{
    std::string shortened = name;
    ECUPSOptionDataType type = kCUPSOptionDataTypeNone;
    OSStatus status = RemoveCUPSOptionSuffixKey(&shortened, &type);
    if (status != 0) {
        return status;
    }
    CFTypeRef made = nullptr;
    if (type == kCUPSOptionDataTypeNumber) {
        // A decimal point anywhere selects a double: "1.5" is stored as 1.5. Without one only the
        // leading digits count, so "12mm" gives 12 and text without leading digits gives 0.
        if (text.find('.') != std::string::npos) {
            const double number = std::strtod(text.c_str(), nullptr);
            made = CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &number);
        } else {
            // Clamped before the cast, so "3000000000" is stored as 2147483647 instead of a
            // wrapped value.
            long whole = leading_integer(text);
            const int32_t number = static_cast<int32_t>(
                whole > INT32_MAX ? INT32_MAX : (whole < INT32_MIN ? INT32_MIN : whole));
            made = job_cf::make_int32(number);
        }
    } else if (type == kCUPSOptionDataTypeBoolean) {
        // The match is case-sensitive and may lie anywhere in the text; "True", "yes" and "1" all
        // give false. The shared constants are retained so that this branch yields an owned
        // reference like the branches that create an object.
        made = CFRetain(text.find("true") != std::string::npos ? kCFBooleanTrue : kCFBooleanFalse);
    } else {
        made = job_cf::make_string(text.c_str());
    }
    if (made == nullptr) {
        return -50;
    }
    *key = shortened;
    value->Reset(made);
    return 0;
}

OSStatus CCUPSOptionParseData::CreateCoupleCUPSOptionParseData(int* index, std::string* key,
                                                               job_cf::StRef* value)
{
    std::string name;
    std::string text;
    OSStatus status = mParser->GetCUPSOptionAt(*index, &name, &text);
    // Moved on before the status is looked at, so the option counts as consumed even when it could
    // not be read.
    ++*index;
    if (status != 0) {
        return status;
    }
    return CreateCoupleCUPSOptionParseData(RemoveCUPSOptionDictionaryKey(name), text, key, value);
}

// Tells whether the option belongs to one of the embedded groups. The group name may stand
// anywhere in the full option name, prefix included, and the first matching table entry wins, so
// table order matters when one group name contains another.
bool CCUPSOptionParseData::IsEmbedCUPSOption(int index, std::string* group)
{
    const SCUPSPMPrintingSystemDataEmbedKey* keys = mParser->GetCUPSPMPrintingSystemDataEmbedKey();
    const int count = mParser->GetCUPSPMPrintingSystemDataEmbedKeyCount();
    if (keys == nullptr || count <= 0) {
        return false;
    }
    std::string name;
    if (mParser->GetCUPSOptionAt(index, &name, nullptr) != 0) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        std::string candidate;
        // An empty group name has to be skipped, because searching for an empty text succeeds in
        // every option name.
        if (job_cf::to_utf8(keys[i].name, &candidate) && !candidate.empty() &&
            name.find(candidate) != std::string::npos) {
            *group = candidate;
            return true;
        }
    }
    return false;
}

OSStatus CCUPSOptionParseData::CreateCUPSOptionParseData(int* index, std::string* key,
                                                         job_cf::StRef* value)
{
    std::string group;
    if (IsEmbedCUPSOption(*index, &group)) {
        // A group gets its own short-lived decoder. It reads members through the flatten step,
        // which does not look for groups, so groups do not nest.
        CEmbedCUPSOptionParseData embedded;
        embedded.OnInitializeWithCUPSOptionParseData(this, mParser);
        return embedded.CreateEmbedCUPSOptionParseData(group, index, key, value);
    }
    return CreateFlattenCUPSOptionParseData(index, key, value);
}

OSStatus CCUPSOptionParseData::CreateFlattenCUPSOptionParseData(int* index, std::string* key,
                                                                job_cf::StRef* value)
{
    // An unreadable option has type None and so takes the couple path, which reports the error.
    if (ParseCUPSOptionDataType(*index) == kCUPSOptionDataTypeArray) {
        return CreateArrayCUPSOptionParseData(index, key, value);
    }
    return CreateCoupleCUPSOptionParseData(index, key, value);
}

// Takes the first array index out of the name and keeps the type suffix for the later conversion:
// "Size..a.12..n." gives 12 and leaves "Size..n.". With two indexes it is called twice:
// "M..a.1..a.0..n." gives 1 and leaves "M..a.0..n.", then gives 0 and leaves "M..n.".
OSStatus CCUPSOptionParseData::ParseAndRemoveCUPSOptionArrayKey(std::string* name, long* index)
{
    const size_t first = name->find(kArrayMark);
    // A mark with nothing after it has no index to read and is an error.
    if (first == std::string::npos || first + kMarkLength == name->size()) {
        return -50;
    }
    const size_t textStart = first + kMarkLength;
    const size_t second = name->find(kArrayMark, textStart);
    std::string indexText;
    if (second != std::string::npos) {
        indexText = name->substr(textStart, second - textStart);
    } else {
        indexText = name->substr(textStart);
        // Without a second mark the text after the first may still end in a type suffix; it is
        // trimmed from this copy only, so the erase below removes just the mark and the digits.
        OSStatus status = RemoveCUPSOptionSuffixKey(&indexText, nullptr);
        if (status != 0) {
            return status;
        }
    }
    *index = leading_integer(indexText);
    name->erase(first, kMarkLength + indexText.size());
    return 0;
}

// Collects a run of neighbouring options with the same key into one array. The index is left at
// the first option that does not belong to the run, so the caller continues decoding there.
OSStatus CCUPSOptionParseData::CreateArrayCUPSOptionParseData(int* index, std::string* key,
                                                              job_cf::StRef* value)
{
    key->clear();
    CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    if (array == nullptr) {
        return -50;
    }
    value->Reset(array);
    bool keySet = false;
    bool twoDimensional = false;
    // The -1 never reaches an insertion: the second index is used only for two-dimensional arrays,
    // and the flag for those is set together with this value. Later elements without a second
    // index reuse the last one seen.
    long lastSecond = -1;
    while (*index < mParser->GetCUPSOptionsCount()) {
        std::string name;
        std::string text;
        OSStatus status = mParser->GetCUPSOptionAt(*index, &name, &text);
        if (status != 0) {
            return status;
        }
        name = RemoveCUPSOptionDictionaryKey(name);
        if (ParseCUPSOptionDataType(name) != kCUPSOptionDataTypeArray) {
            break;
        }
        long first = 0;
        if ((status = ParseAndRemoveCUPSOptionArrayKey(&name, &first)) != 0) {
            return status;
        }
        long second = lastSecond;
        if (ParseCUPSOptionDataType(name) == kCUPSOptionDataTypeArray) {
            if ((status = ParseAndRemoveCUPSOptionArrayKey(&name, &second)) != 0) {
                return status;
            }
            twoDimensional = true;
            lastSecond = second;
        }
        std::string elementKey;
        job_cf::StRef element;
        if ((status = CreateCoupleCUPSOptionParseData(name, text, &elementKey, &element)) != 0) {
            return status;
        }
        if (first == 0) {
            if (keySet) {
                break;   // a new array begins with this option
            }
            *key = elementKey;
            keySet = true;
        } else if (!keySet || elementKey != *key) {
            // No array to continue (a run must start at index 0) or another array's element.
            if (!keySet) {
                ++*index;
                continue;
            }
            // A key is already set here, so at least one option was consumed and the caller's
            // index has moved.
            break;
        }
        if (!twoDimensional) {
            insert_clamped(array, first, element.Get());
        } else {
            // Index 0 starts a row; any other continues the last row of the array, or starts
            // one when there is none to continue.
            job_cf::StRef row;
            // Rows are rebuilt rather than changed in place: the last row is copied, taken out,
            // extended and put back. If the array is [[a]], then "M..a.1..a.0=b" starts a new row,
            // giving [[a],[b]], and "M..a.1..a.1=c" copies [b], extends it and puts it back at 1,
            // giving [[a],[b,c]].
            const CFIndex count = CFArrayGetCount(array);
            if (second != 0 && count > 0 &&
                job_cf::is_array(CFArrayGetValueAtIndex(array, count - 1))) {
                row.Reset(CFArrayCreateMutableCopy(
                    kCFAllocatorDefault, 0,
                    static_cast<CFArrayRef>(CFArrayGetValueAtIndex(array, count - 1))));
                CFArrayRemoveValueAtIndex(array, count - 1);
            } else {
                row.Reset(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
            }
            if (row.Get() == nullptr) {
                return -50;
            }
            CFMutableArrayRef rowArray =
                static_cast<CFMutableArrayRef>(const_cast<void*>(row.Get()));
            insert_clamped(rowArray, second, element.Get());
            insert_clamped(array, first, rowArray);
        }
        ++*index;
    }
    if (!keySet) {
        // Only stray elements: consumed, stored under their own name without a value.
        key->assign("");
    }
    return 0;
}

OSStatus CEmbedCUPSOptionParseData::OnInitializeWithCUPSOptionParseData(
    CCUPSOptionParseData* parent, CCUPSOptionParser* parser)
{
    mParent = parent;
    return OnInitialize(parser);
}

bool CEmbedCUPSOptionParseData::IsMyEmbedCUPSOption(int index)
{
    std::string name;
    if (mParser->GetCUPSOptionAt(index, &name, nullptr) != 0) {
        return false;
    }
    // Without the empty test an unset group would match every option.
    return !mGroup.empty() && name.find(mGroup) != std::string::npos;
}

// Gathers neighbouring options of the group into a dictionary of their own, returned under the
// group name. The first option outside the group ends it; if the group appears again later, that
// run builds a new dictionary, which replaces the earlier one in the outer dictionary.
OSStatus CEmbedCUPSOptionParseData::CreateEmbedCUPSOptionParseData(const std::string& group,
                                                                   int* index, std::string* key,
                                                                   job_cf::StRef* value)
{
    mGroup = group;
    CCUPSPrintingData members;
    OSStatus status = members.Create();
    if (status != 0) {
        return status;
    }
    while (*index < mParser->GetCUPSOptionsCount() && IsMyEmbedCUPSOption(*index)) {
        const int before = *index;
        std::string memberKey;
        job_cf::StRef memberValue;
        if ((status = CreateFlattenCUPSOptionParseData(index, &memberKey, &memberValue)) != 0) {
            return status;
        }
        if (*index <= before) {
            ++*index;
        }
        job_cf::StRef name(job_cf::make_string(memberKey.c_str()));
        if (name.Get() != nullptr && memberValue.Get() != nullptr) {
            members.SetValue(static_cast<CFStringRef>(name.Get()), memberValue.Get());
        }
    }
    if ((status = mParser->AdjustCUPSPrintingData(&members)) != 0) {
        return status;
    }
    *key = group;
    // The local dictionary object gives up its own count when this method returns, so the value
    // handed out needs one more.
    CFRetain(members.GetTypeRef());
    value->Reset(members.GetTypeRef());
    return 0;
}
