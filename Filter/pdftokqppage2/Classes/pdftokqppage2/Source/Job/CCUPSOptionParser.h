// The CUPS option string turned into a typed dictionary, the CUPS printing data.
//
// Option names carry marks of two dots, a letter and a dot: "..d." drops everything up to its
// last occurrence, "..a.<n>" makes the option element n of an array (twice for rows), "..n." at
// the end a number, "..b." at the end a boolean; no mark a string. Every step of the decoder is
// virtual so that a subclass can change one rule. The parser owns the libcups option array.
#pragma once

#include "CCFMutableDictionary.h"
#include "JobCFSupport.h"

#include <string>

struct cups_option_s;

enum ECUPSOptionDataType : int {
    kCUPSOptionDataTypeNone = 0,
    kCUPSOptionDataTypeString = 1,
    kCUPSOptionDataTypeNumber = 2,
    kCUPSOptionDataTypeArray = 3,
    kCUPSOptionDataTypeBoolean = 5,
};

struct SCUPSPMPrintingSystemDataEmbedKey {
    CFStringRef name;   // an embedded option group
};

// The typed option dictionary (mutable; holds one count).
class CCUPSPrintingData : public CCFMutableDictionary {
public:
    CCUPSPrintingData() = default;
    ~CCUPSPrintingData() override = default;

    [[nodiscard]] OSStatus Create();
    CFMutableDictionaryRef GetTypeRef() const
    {
        return static_cast<CFMutableDictionaryRef>(const_cast<void*>(CCFObject::GetTypeRef()));
    }
    // Sets or replaces the value; nothing for a missing key or value.
    void SetValue(CFStringRef key, CFTypeRef value);
};

class CCUPSOptionParser;

class CCUPSOptionParseData {
public:
    CCUPSOptionParseData() = default;
    virtual ~CCUPSOptionParseData() = default;

    virtual OSStatus OnInitialize(CCUPSOptionParser* parser);
    virtual OSStatus CreateCUPSOptionParseData(int* index, std::string* key, job_cf::StRef* value);
    virtual OSStatus CreateFlattenCUPSOptionParseData(int* index, std::string* key,
                                                      job_cf::StRef* value);
    virtual std::string RemoveCUPSOptionDictionaryKey(const std::string& name);
    virtual OSStatus RemoveCUPSOptionSuffixKey(std::string* name, ECUPSOptionDataType* type);
    virtual ECUPSOptionDataType ParseCUPSOptionDataType(int index);
    virtual ECUPSOptionDataType ParseCUPSOptionDataType(const std::string& name);
    virtual OSStatus CreateCoupleCUPSOptionParseData(int* index, std::string* key,
                                                     job_cf::StRef* value);
    virtual OSStatus CreateCoupleCUPSOptionParseData(const std::string& name,
                                                     const std::string& text, std::string* key,
                                                     job_cf::StRef* value);
    virtual bool IsEmbedCUPSOption(int index, std::string* group);
    virtual OSStatus CreateArrayCUPSOptionParseData(int* index, std::string* key,
                                                    job_cf::StRef* value);
    virtual OSStatus ParseAndRemoveCUPSOptionArrayKey(std::string* name, long* index);

protected:
    CCUPSOptionParser* mParser = nullptr;
};

class CEmbedCUPSOptionParseData : public CCUPSOptionParseData {
public:
    OSStatus OnInitializeWithCUPSOptionParseData(CCUPSOptionParseData* parent, CCUPSOptionParser* parser);
    virtual OSStatus CreateEmbedCUPSOptionParseData(const std::string& group, int* index,
                                                    std::string* key, job_cf::StRef* value);
    virtual bool IsMyEmbedCUPSOption(int index);

private:
    std::string mGroup;
    CCUPSOptionParseData* mParent = nullptr;
};

class CCUPSOptionParser {
public:
    CCUPSOptionParser() = default;
    virtual ~CCUPSOptionParser();
    CCUPSOptionParser(const CCUPSOptionParser&) = delete;
    CCUPSOptionParser& operator=(const CCUPSOptionParser&) = delete;

    // Frees earlier options and parses the string with libcups; always 0.
    OSStatus ParseCUPSOptions(const char* options);
    [[nodiscard]] OSStatus CreateCUPSPrintingData(const SCUPSPMPrintingSystemDataEmbedKey* keys,
                                                  int keyCount, CCUPSPrintingData* out);
    // Name and value of option `index` (below GetCUPSOptionsCount()).
    [[nodiscard]] OSStatus GetCUPSOptionAt(int index, std::string* name, std::string* value) const;
    int GetCUPSOptionsCount() const { return mCount; }
    const SCUPSPMPrintingSystemDataEmbedKey* GetCUPSPMPrintingSystemDataEmbedKey() const
    {
        return mEmbedKeys;
    }
    int GetCUPSPMPrintingSystemDataEmbedKeyCount() const { return mEmbedKeyCount; }

    virtual OSStatus AdjustCUPSPrintingData(CCUPSPrintingData* data);

private:
    cups_option_s* mOptions = nullptr;
    int mCount = 0;
    const SCUPSPMPrintingSystemDataEmbedKey* mEmbedKeys = nullptr;
    int mEmbedKeyCount = 0;
    CCUPSOptionParseData mParseData;
};
