// Scoped current resource file.
#include "StCurResFile.h"

// Swaps the Resource Manager's current file in the constructor and back in the destructor; save
// false disables both.
StCurResFile::StCurResFile(ResFileRefNum refNum, bool save) noexcept
{
    if (save) {
        mSaved = CurResFile();
        mHasSaved = true;
        if (refNum != -1) {
            UseResFile(refNum);
        }
    }
}

StCurResFile::~StCurResFile()
{
    if (mHasSaved) {
        UseResFile(mSaved);
    }
}
