// Numbers.
#include "CCFNumber.h"

// Stores a C value in a platform number object and converts it back on reading. The typed
// overloads go through this one, which drops the old number first, so a null value or failed
// creation leaves nothing held.
OSStatus CCFNumber::CreateNumber(CFNumberType type, const void* value)
{
    Release();
    if (value != nullptr) {
        SetTypeRef(CFNumberCreate(kCFAllocatorDefault, type, value));
    }
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFNumber::CreateNumber(int value)
{
    // The copy guarantees that the variable has the size the type constant announces.
    SInt32 number = value;
    return CreateNumber(kCFNumberSInt32Type, &number);
}

OSStatus CCFNumber::CreateNumber(long long value)
{
    SInt64 number = value;
    return CreateNumber(kCFNumberSInt64Type, &number);
}

OSStatus CCFNumber::CreateNumber(double value)
{
    return CreateNumber(kCFNumberDoubleType, &value);
}

OSStatus CCFNumber::GetValue(int* value) const
{
    if (value == nullptr) {
        return kStatusNoMemory;
    }
    if (mTypeRef == nullptr) {
        return kStatusBadParameter;
    }
    SInt32 number = 0;
    // For a lossy conversion the platform returns false but still passes back an approximation,
    // which is copied out either way. A held 2.5 thus yields a value together with
    // kStatusBadParameter.
    const bool exact = CFNumberGetValue(*this, kCFNumberSInt32Type, &number);
    *value = number;
    return exact ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFNumber::GetValue(double* value) const
{
    if (value == nullptr) {
        return kStatusNoMemory;
    }
    if (mTypeRef == nullptr) {
        return kStatusBadParameter;
    }
    return CFNumberGetValue(*this, kCFNumberDoubleType, value) ? kStatusNoError
                                                               : kStatusBadParameter;
}
