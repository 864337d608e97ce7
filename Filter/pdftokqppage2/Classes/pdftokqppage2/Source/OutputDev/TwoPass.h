// The job's pre-scan record: per page, how many drawing operations the interpreter reported
// (blank-page detection) and, through the colours it reports, whether the page is a colour
// page. Made once per job over the data manager; the interpreter borrows it and calls the
// three reporting operations through the pointer.
#pragma once

#include <vector>

class CPTKPDataManager;
class GfxState;

class TwoPass {
public:
    explicit TwoPass(CPTKPDataManager* dataManager);
    virtual ~TwoPass();
    TwoPass(const TwoPass&) = delete;
    TwoPass& operator=(const TwoPass&) = delete;

    // Resets the page's drawing-operation count before each interpretation of a page.
    virtual void TwoPassParamInit(int page);
    // True when the last interpretation reported no drawing operation.
    bool IsBlankPage() const { return mOperationCount == 0; }

    // Adds one to the current page's drawing-operation count.
    virtual void setOPCount();
    // Classifies the state's fill (stroke) colour; n is the component count the interpreter
    // passes (1 is always grey). Counts one drawing operation while colour reporting is on.
    virtual void updateFillColor(GfxState* state, int n);
    virtual void updateStrokeColor(GfxState* state, int n);

protected:
    // For records that do not read the job (test fakes).
    TwoPass();

    CPTKPDataManager* mDataManager = nullptr;
    std::vector<int> mPageCounts;
    int mPage = 0;
    int mOperationCount = 0;
    bool mColorReporting = true;
};
