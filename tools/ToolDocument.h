// The document a PDF tool reads: the file named on its command line, or standard input.
#pragma once

#include "CPDFDataManager.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

// Reads the PDF at `path` ("-" or null: standard input) into `data` and makes its document.
// A failure is said on standard error under the tool's name.
inline bool ReadToolDocument(const char* tool, const char* path, CPDFDataManager* data)
{
    const bool fromStdin = path == nullptr || std::strcmp(path, "-") == 0;
    OSStatus status = fromStdin ? data->ReadFromDescriptor(STDIN_FILENO) : data->ReadFromFile(path);
    if (status == 0) {
        status = data->MakeDocument();
    }
    if (status != 0) {
        std::fprintf(stderr, "%s: %s: no usable PDF (status %d)\n", tool,
                     fromStdin ? "standard input" : path, int(status));
        return false;
    }
    return true;
}
