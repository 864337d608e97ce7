// Makes a resource file current for a scope and restores the one that was current before.
#ifndef KV_STCURRESFILE_H
#define KV_STCURRESFILE_H

#include <CoreServices/CoreServices.h>

class StCurResFile {
public:
    // With save set: remembers the current file and, unless refNum is -1, makes refNum current.
    StCurResFile(ResFileRefNum refNum, bool save) noexcept;
    virtual ~StCurResFile();

    StCurResFile(const StCurResFile&) = delete;
    StCurResFile& operator=(const StCurResFile&) = delete;

private:
    ResFileRefNum mSaved = -1;  // -1 when none was saved
    bool mHasSaved = false;
};

#endif
