// Booleans.
#include "CCFBoolean.h"

// Holds one of the two shared system constants, so nothing is allocated.
OSStatus CCFBoolean::CreateBoolean(bool flag)
{
    Attach(flag ? kCFBooleanTrue : kCFBooleanFalse, true);
    return kStatusNoError;
}
