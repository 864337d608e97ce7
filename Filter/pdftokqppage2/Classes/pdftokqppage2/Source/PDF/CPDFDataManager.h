// The job's PDF bytes and the platform document made from them. The bytes come from the file
// named by the filter's seventh argument, or from standard input when there are exactly six
// arguments; the document reads them in place, so the buffer outlives it (the destructor
// releases the document first). Made and owned by the job data hub.
#pragma once

#include "BaseStatus.h"
#include "CBuffer.h"

#include <CoreGraphics/CoreGraphics.h>

#include <cstddef>
#include <string>

class CPTKPDataManager;

class CPDFDataManager {
public:
    // Jobs larger than this are refused (-108) rather than read.
    static constexpr uint64_t kMaxInputBytes = uint64_t(2) << 30;
    static constexpr size_t kReadChunk = 1048576;

    CPDFDataManager();
    virtual ~CPDFDataManager();

    CPDFDataManager(const CPDFDataManager&) = delete;
    CPDFDataManager& operator=(const CPDFDataManager&) = delete;

    // Keeps the hub, reads the bytes its arguments name and makes the document; 0 or the first
    // failing status.
    [[nodiscard]] OSStatus OnInitialize(CPTKPDataManager* dataManager);

    // The steps of OnInitialize on their own. Each read replaces the held bytes; a file that
    // cannot be opened, or an empty input, leaves them empty and MakeDocument then gives -108.
    [[nodiscard]] OSStatus ReadFromFile(const char* path);
    // Reads to the end of input. `cancelled`, when given, is asked at least ten times a second
    // while the input is silent: a cancelled job stops waiting with -128.
    [[nodiscard]] OSStatus ReadFromDescriptor(int fd, bool (*cancelled)() = nullptr);
    [[nodiscard]] OSStatus ReadFromBytes(const void* bytes, size_t length);
    [[nodiscard]] OSStatus MakeDocument();

    CGPDFDocumentRef GetPDFDocument() const { return mDocument; }
    CBuffer* GetPDFData() { return &mBuffer; }
    bool IsInputFromStdin() const { return mFromStdin; }
    // The document's page count; 1 when it cannot be read.
    int GetNumberOfPages();
    // Why the last read or MakeDocument gave no document, for the job's error line; empty when
    // nothing went wrong.
    const std::string& GetProblem() const { return mProblem; }

private:
    void ReleaseDocument();

    CPTKPDataManager* mDataManager;
    CGPDFDocumentRef mDocument;  // one count, owned
    CBuffer mBuffer;
    bool mFromStdin;
    std::string mProblem;
};
