// The job's pre-scan record: per page, how many painting operations and colour changes the
// interpreter reported (a page with none is blank) and, from the colours reported, whether the
// page holds colour, which goes to the page-information manager. Made once per job over the
// data manager and deleted at its end; the interpreter borrows it.
#pragma once

#include <cstdint>

class CPTKPDataManager;
class GfxColorSpace;
class GfxState;
struct GfxColor;

class TwoPass {
public:
    explicit TwoPass(CPTKPDataManager* dataManager);
    virtual ~TwoPass();
    TwoPass(const TwoPass&) = delete;
    TwoPass& operator=(const TwoPass&) = delete;

    // Resets the page's operation count before each interpretation of a page.
    virtual void TwoPassParamInit(int page);
    // True when the last interpretation reported nothing.
    bool IsBlankPage() const { return mOperationCount == 0; }
    int32_t GetOperationCount() const { return mOperationCount; }

    // One painting operation.
    virtual void setOPCount();
    // Classifies the state's fill (stroke) colour as grey or colour for the page, then counts one
    // operation; n is the component count the operator set.
    virtual void updateFillColor(GfxState* state, int n);
    virtual void updateStrokeColor(GfxState* state, int n);

    // True when the colour of n components in the space counts as colour.
    static bool IsColorValue(GfxColorSpace* space, const GfxColor& colour, int n);

protected:
    // For records that do not read the job (test fakes).
    TwoPass();

    void ReportColor(GfxColorSpace* space, const GfxColor& colour, int n);

    CPTKPDataManager* mDataManager = nullptr;
    uint64_t mImageNumber = 0;   // images offered since the job began
    int32_t mOperationCount = 0;
    uint8_t mStop = 0;           // set for the job once an image of unusual depth is offered
};
