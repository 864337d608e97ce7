// The job loop: begin the job, then for every copy a new document reference and output device,
// for every slot an optional pre-scan, a progress line, the draw and the end of the page; end
// the copy and finally the job. The cancel flag is tested before every copy and every slot.
//
// The converter functions each catch every exception of their own. The context is made by
// PDFConverterBeginJob and freed by PDFConverterEndJob; it owns the pre-scan record for the job
// and the document reference and device of the current copy.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <memory>

class CPTKPDataManager;
class CPTKPProxyManager;
class CPTKPCancelManager;
class CPTKPKQPPLibManager;
class CPTKPIMMDManager;
class TwoPass;
class PDFReference;
class COutputDev;

struct _PDFConverterContext {
    CPTKPDataManager* dataManager;
    CPTKPProxyManager* proxyManager;
    CPTKPCancelManager* cancelManager;
    CPTKPKQPPLibManager* libraryManager;
    CPTKPIMMDManager* immdManager;
    TwoPass* record;             // owned, the whole job
    PDFReference* document;      // owned, the current copy
    COutputDev* device;          // owned, the current copy
    int16_t pageNumber;          // the current slot's PDF page, -1 for a dummy page
};

class CPDFConverter {
public:
    CPDFConverter() = default;
    virtual ~CPDFConverter();

    // -108 when the page-language, data, cancel or IMMD manager is missing.
    [[nodiscard]] OSStatus OnInitialize(CPTKPKQPPLibManager* library, CPTKPDataManager* data,
                                        CPTKPCancelManager* cancel, CPTKPProxyManager* proxy,
                                        CPTKPIMMDManager* immd);
    [[nodiscard]] OSStatus DoProcess();

    // The loop over given managers; the page-language manager may be missing (no messages).
    [[nodiscard]] static OSStatus RunJob(CPTKPKQPPLibManager* library, CPTKPDataManager* data,
                                         CPTKPCancelManager* cancel, CPTKPProxyManager* proxy,
                                         CPTKPIMMDManager* immd);

private:
    CPTKPKQPPLibManager* mLibrary = nullptr;
    CPTKPDataManager* mData = nullptr;
    CPTKPCancelManager* mCancel = nullptr;
    CPTKPProxyManager* mProxy = nullptr;
    CPTKPIMMDManager* mIMMD = nullptr;
};

// Makes the output devices of the copies when set (tests record the loop through it).
using MakeOutClassProc = COutputDev* (*)(_PDFConverterContext* context);
void SetMakeOutClassProc(MakeOutClassProc proc);

OSStatus PDFConverterBeginJob(CPTKPDataManager* data, CPTKPProxyManager* proxy,
                              CPTKPKQPPLibManager* library, CPTKPIMMDManager* immd,
                              CPTKPCancelManager* cancel, _PDFConverterContext** out);
OSStatus PDFConverterStartCopy(_PDFConverterContext* context);
OSStatus PDFConverterStartPage(_PDFConverterContext* context);
OSStatus PDFConverterDrawPage(_PDFConverterContext* context);
OSStatus PDFConverterEndPage(_PDFConverterContext* context);
OSStatus PDFConverterEndCopy(_PDFConverterContext* context);
OSStatus PDFConverterEndJob(_PDFConverterContext* context);
COutputDev* MakeOutClass(_PDFConverterContext* context);
OSStatus DrawLogicalPages(_PDFConverterContext* context);
