// The job hub's side of CPDFDataManager, apart so that the reading steps link without the job
// layer.
#include "CPDFDataManager.h"

#include "Job/CPTKPCancelManager.h"
#include "Job/CPTKPDataManager.h"
#include "Job/CPTKPDebugManager.h"

#include <string>
#include <unistd.h>

OSStatus CPDFDataManager::OnInitialize(CPTKPDataManager* dataManager)
{
    mDataManager = dataManager;
    if (dataManager == nullptr) {
        return -50;
    }
    const CCUPSFilterArgument& arguments = dataManager->GetArgument();
    mFromStdin = arguments.GetCount() == 6;
    OSStatus status = 0;
    CPTKPDebugManager* debug = dataManager->GetDebugManager();
    if (debug != nullptr && debug->IsLaunchedDebugger()) {
        // A replay reads the PDF the debug facility saved with the job.
        CFDataRef saved = debug->GetPDFFile();
        if (saved != nullptr) {
            status = ReadFromBytes(CFDataGetBytePtr(saved), size_t(CFDataGetLength(saved)));
            CFRelease(saved);
        } else {
            status = ReadFromBytes(nullptr, 0);
        }
    } else if (mFromStdin) {
        status = ReadFromDescriptor(STDIN_FILENO, &CPTKPCancelManager::IsAbort);
    } else {
        std::string path;
        status = arguments.GetAt(6, &path);
        if (status == 0) {
            status = ReadFromFile(path.c_str());
        } else {
            mProblem = "no input file is named";
        }
    }
    if (status != 0) {
        return status;
    }
    return MakeDocument();
}
