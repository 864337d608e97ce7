// The job, copy and slot loop.
#include "CPDFConverter.h"

#include "CPTKPCancelManager.h"
#include "CPTKPCopyInfoManager.h"
#include "CPTKPDataManager.h"
#include "CPTKPPageInfoManager.h"
#include "CPTKPPageLayoutManager.h"
#include "CPTKPProxyManager.h"
#include "CPrintModeManager.h"
#include "CSettingManager.h"
#include "PDFReference.h"
#include "OutputDev/CKQPPageDriverPageOutputDev.h"
#include "OutputDev/CKQPPageS04OutputDev.h"
#include "OutputDev/CPTKPIMMDManager.h"
#include "OutputDev/PDFOutPassOne.h"
#include "OutputDev/TwoPass.h"

#include "CPTKPKQPPLibManager.h"

#include "CException.h"

#include <cstring>
#include <exception>
#include <new>

namespace {

// When set, replaces the whole device choice in MakeOutClass, including the reading of
// "CommandType".
MakeOutClassProc gMakeOutClassProc = nullptr;

CPTKPPageInfoManager* pages_of(const _PDFConverterContext* context)
{
    return context != nullptr && context->dataManager != nullptr
               ? context->dataManager->GetPageInfoManager()
               : nullptr;
}

// The device goes first because it was set up with the document. Clearing both pointers makes
// repeated calls harmless, which matters as StartCopy, EndCopy and EndJob all come through here.
void release_copy(_PDFConverterContext* context)
{
    delete context->device;
    context->device = nullptr;
    delete context->document;
    context->document = nullptr;
}

// A device of the job's kind, ready for its first copy; null when it cannot be made or set up.
template <class Device>
COutputDev* make_device(_PDFConverterContext* context)
{
    // A failed allocation yields null, skips OnInitialize and is returned as null, so callers see
    // one kind of failure.
    auto* device = new (std::nothrow) Device();
    if (device != nullptr &&
        device->OnInitialize(context->dataManager, context->proxyManager,
                             context->libraryManager, context->immdManager, context->document,
                             context->record) != 0) {
        delete device;
        return nullptr;
    }
    return device;
}

}  // namespace

void SetMakeOutClassProc(MakeOutClassProc proc)
{
    gMakeOutClassProc = proc;
}

CPDFConverter::~CPDFConverter() = default;

OSStatus CPDFConverter::OnInitialize(CPTKPKQPPLibManager* library, CPTKPDataManager* data,
                                     CPTKPCancelManager* cancel, CPTKPProxyManager* proxy,
                                     CPTKPIMMDManager* immd)
{
    // The proxy is left out of the check because it is optional; RunJob just reports no progress
    // without one.
    if (library == nullptr || data == nullptr || cancel == nullptr || immd == nullptr) {
        return -108;
    }
    mLibrary = library;
    mData = data;
    mCancel = cancel;
    mProxy = proxy;
    mIMMD = immd;
    return 0;
}

OSStatus CPDFConverter::DoProcess()
{
    return RunJob(mLibrary, mData, mCancel, mProxy, mIMMD);
}

// Runs begin job, then for each copy start, pages and end, then end job. The step functions turn
// exceptions into status codes, with 2 from StartCopy and 1 from StartPage as normal ends of their
// loops, not errors.
OSStatus CPDFConverter::RunJob(CPTKPKQPPLibManager* library, CPTKPDataManager* data,
                               CPTKPCancelManager* cancel, CPTKPProxyManager* proxy,
                               CPTKPIMMDManager* immd)
{
    _PDFConverterContext* context = nullptr;
    OSStatus status = 0;
    try {
        status = PDFConverterBeginJob(data, proxy, library, immd, cancel, &context);
        while (status == 0) {
            // A cancel seen by this check or the one in the page loop ends the job with status 0.
            // One first seen inside DrawLogicalPages comes back as -5 and becomes the job's
            // status.
            if (CPTKPCancelManager::CheckAbort()) {
                status = 0;
                break;
            }
            const OSStatus copy = PDFConverterStartCopy(context);
            if (copy == 2) {
                status = 0;
                break;
            }
            if (copy != 0) {
                status = copy;
                break;
            }
            for (;;) {
                if (CPTKPCancelManager::CheckAbort()) {
                    status = 0;
                    break;
                }
                const OSStatus start = PDFConverterStartPage(context);
                // Leaving the page loop with status 0 lets the outer loop go on to the next copy;
                // any other status stops it after EndCopy.
                if (start == 1) {
                    status = 0;
                    break;
                }
                if (proxy != nullptr) {
                    (void)proxy->DispPrintingProgress();
                }
                if (start != 0) {
                    status = start;
                    break;
                }
                const OSStatus draw = PDFConverterDrawPage(context);
                // A page that cannot end never advances to the next slot: it ends the job.
                const OSStatus end = PDFConverterEndPage(context);
                // The draw error wins when both fail: draw -5 with end -50 gives -5. EndPage has
                // run by then even for a page that failed to draw.
                if (draw != 0 || end != 0) {
                    status = draw != 0 ? draw : end;
                    break;
                }
            }
            (void)PDFConverterEndCopy(context);
        }
        (void)PDFConverterEndJob(context);
        return status;
    } catch (...) {
        return -1;
    }
}

OSStatus PDFConverterBeginJob(CPTKPDataManager* data, CPTKPProxyManager* proxy,
                              CPTKPKQPPLibManager* library, CPTKPIMMDManager* immd,
                              CPTKPCancelManager* cancel, _PDFConverterContext** out)
{
    _PDFConverterContext* context = nullptr;
    try {
        if (out == nullptr || data == nullptr || data->GetCopyInfoManager() == nullptr) {
            // Caught below in this same function, so a bad argument and a failed setup both end as
            // -50.
            CException::Throw(-50);
        }
        context = new _PDFConverterContext;
        // Null pointers from the start let release_copy run before any copy exists, and let the
        // failure path delete a record that was never made.
        std::memset(context, 0, sizeof(*context));
        context->dataManager = data;
        context->proxyManager = proxy;
        context->cancelManager = cancel;
        context->libraryManager = library;
        context->immdManager = immd;
        // One record serves the whole job: prescan, drawing and every copy's device share it, and
        // PDFConverterEndJob deletes it.
        context->record = new TwoPass(data);
        // Rewinds the copy counter before the loop's first HasNextCopy.
        data->GetCopyInfoManager()->SetFirstCopy();
        if (library != nullptr && library->InitializeJob() != 0) {
            CException::Throw(-50);
        }
        *out = context;
        return 0;
    } catch (...) {
        // A failed start hands out no context; nothing of it is kept.
        if (context != nullptr) {
            delete context->record;
            delete context;
        }
        return -50;
    }
}

// "CommandType" 5 selects the page-driver device and 8 the S04 device. Any other value, or a
// missing setting, gives null, which StartCopy turns into -50.
COutputDev* MakeOutClass(_PDFConverterContext* context)
{
    if (gMakeOutClassProc != nullptr) {
        return gMakeOutClassProc(context);
    }
    try {
        int32_t commandType = 0;
        CSettingManager* settings = context->dataManager->GetSettingManager();
        if (settings == nullptr || settings->GetData("CommandType", &commandType) != 0) {
            return nullptr;
        }
        if (commandType == 5) {
            return make_device<CKQPPageDriverPageOutputDev>(context);
        }
        if (commandType == 8) {
            return make_device<CKQPPageS04OutputDev>(context);
        }
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

OSStatus PDFConverterStartCopy(_PDFConverterContext* context)
{
    try {
        if (context == nullptr || context->dataManager->GetCopyInfoManager() == nullptr) {
            return -50;
        }
        CPTKPCopyInfoManager* copies = context->dataManager->GetCopyInfoManager();
        if (!copies->HasNextCopy()) {
            return 2;
        }
        copies->SetNextCopy();
        // A copy that fails to start releases what it made at once.
        release_copy(context);
        // The document has to exist before MakeOutClass, since make_device passes it to the
        // device's OnInitialize.
        context->document = new PDFReference(context->dataManager);
        context->device = MakeOutClass(context);
        if (context->device == nullptr || context->immdManager == nullptr ||
            context->immdManager->SetOutputDev(context->device) != 0) {
            release_copy(context);
            return -50;
        }
        CPTKPPageInfoManager* pages = pages_of(context);
        // Puts the page position back to the first page, as the previous copy left it at the end.
        if (pages == nullptr || !pages->SetFirstPDFPage()) {
            release_copy(context);
            return -50;
        }
        // Reached only when device, document and page position are all ready, so a copy that fails
        // earlier never gets startCopy.
        context->device->startCopy();
        return 0;
    } catch (...) {
        return -50;
    }
}

OSStatus PDFConverterStartPage(_PDFConverterContext* context)
{
    try {
        CPTKPPageInfoManager* pages = pages_of(context);
        if (pages == nullptr) {
            return -50;
        }
        if (pages->IsEndOfPDFPage()) {
            return 1;
        }
        // Kept in the context because DrawLogicalPages uses this number for the media box and the
        // drawing.
        context->pageNumber = static_cast<int16_t>(pages->GetCurrentPDFPageNumber());
        CPrintModeManager* mode = context->dataManager->GetPrintModeManager();
        // When the print mode asks for it, the page is first run through a scanning device that
        // shares the job's record, so the scan is complete before the real drawing starts. Dummy
        // pages have no document page to scan.
        if (mode != nullptr && mode->IsNeedToPreScan() == 1 && !pages->IsDummyPDFPage()) {
            std::unique_ptr<PDFOutPassOne> prescan(
                new PDFOutPassOne(context->dataManager, context->record));
            return context->document->ProcessingPage(prescan.get(), context->dataManager,
                                                     context->record, context->pageNumber);
        }
        return 0;
    } catch (...) {
        return -50;
    }
}

OSStatus DrawLogicalPages(_PDFConverterContext* context)
{
    try {
        CPTKPPageInfoManager* pages = pages_of(context);
        if (pages == nullptr || context->device == nullptr) {
            return -50;
        }
        if (pages->IsEndOfPDFPage()) {
            return 1;
        }
        if (CPTKPCancelManager::CheckAbort()) {
            return -5;
        }
        // A blank page skips physicalStartPage and physicalEndPage; PDFConverterEndPage still
        // closes the slot and moves on.
        if (pages->IsBlankPDFPage()) {
            return 0;
        }
        OSStatus status = 0;
        if (pages->IsDummyPDFPage()) {
            // A dummy page draws nothing from the document. In booklet printing, one that opens a
            // sheet still has to tell the S04 device that a new sheet begins; other devices fail
            // the cast and are left alone.
            if (pages->IsStartOfPDFPagesPerSheet() && pages->IsBookletPrinting()) {
                if (auto* device = dynamic_cast<CKQPPageS04OutputDev*>(context->device)) {
                    device->mNewSheet = 1;
                }
            }
        } else {
            // Starts as an empty rectangle because the result of GetMediaBox is ignored; the page
            // goes on with whatever the box then holds.
            CGRect mediaBox = CGRectMake(0, 0, 0, 0);
            (void)context->document->GetMediaBox(context->pageNumber, &mediaBox);
            context->device->physicalStartPage(context->pageNumber, mediaBox);
            status = context->document->ProcessingPage(context->device, context->dataManager,
                                                       context->record, context->pageNumber);
        }
        // Runs for dummy pages and for pages whose processing failed as well; the processing
        // status is returned afterwards.
        context->device->physicalEndPage();
        return status;
    } catch (...) {
        return -50;
    }
}

OSStatus PDFConverterDrawPage(_PDFConverterContext* context)
{
    try {
        return DrawLogicalPages(context);
    } catch (...) {
        return -50;
    }
}

OSStatus PDFConverterEndPage(_PDFConverterContext* context)
{
    try {
        if (context == nullptr || context->device == nullptr) {
            return -50;
        }
        // The device finishes the slot before the page position moves. If either call throws, the
        // position stays put and -50 makes RunJob stop instead of repeating the page.
        context->device->PostProcess();
        context->device->endPage();
        if (CPTKPPageInfoManager* pages = pages_of(context)) {
            pages->SetNextPDFPage();
        }
        return 0;
    } catch (...) {
        return -50;
    }
}

OSStatus PDFConverterEndCopy(_PDFConverterContext* context)
{
    try {
        if (context == nullptr) {
            return -50;
        }
        if (context->device != nullptr) {
            context->device->endCopy();
        }
        // The device and document are dropped before the print setting switches, so the next copy
        // builds its own under the new setting. The feed edge changes only if that switch
        // succeeded.
        release_copy(context);
        if (context->dataManager->SwitchPrintSetting() != 0) {
            return -50;
        }
        if (CPTKPPageLayoutManager* layout = context->dataManager->GetPageLayoutManager()) {
            layout->SwitchFeedEdge();
        }
        return 0;
    } catch (...) {
        return -50;
    }
}

OSStatus PDFConverterEndJob(_PDFConverterContext* context)
{
    try {
        // RunJob also calls this after a failed begin, when there is no context, so null counts as
        // done.
        if (context == nullptr) {
            return 0;
        }
        if (context->libraryManager != nullptr) {
            (void)context->libraryManager->TerminateJob();
        }
        release_copy(context);
        // Deleted after the device, which was given this record when it was set up.
        delete context->record;
        delete context;
        return 0;
    } catch (...) {
        return -50;
    }
}
