// The pre-scan record's counting.
#include "TwoPass.h"

#include "Job/CPTKPDataManager.h"
#include "Job/CPTKPPageInfoManager.h"
#include "Job/CPassManager.h"

TwoPass::TwoPass() = default;

TwoPass::TwoPass(CPTKPDataManager* dataManager) : mDataManager(dataManager)
{
    if (dataManager != nullptr && dataManager->GetPageInfoManager() != nullptr) {
        const int32_t slots = dataManager->GetPageInfoManager()->GetTotalPDFPageNumber();
        mPageCounts.assign(static_cast<size_t>(slots > 0 ? slots : 0), 0);
    }
}

TwoPass::~TwoPass() = default;

void TwoPass::TwoPassParamInit(int page)
{
    mPage = page;
    mOperationCount = 0;
}

void TwoPass::setOPCount()
{
    ++mOperationCount;
}

void TwoPass::updateFillColor(GfxState*, int)
{
    if (mColorReporting) {
        setOPCount();
    }
}

void TwoPass::updateStrokeColor(GfxState*, int)
{
    if (mColorReporting) {
        setOPCount();
    }
}
