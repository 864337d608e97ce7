// A pre-scan record that records what the interpreter reports to it. Header only.
#ifndef KV_TESTS_INTERPRECORDINGTWOPASS_H
#define KV_TESTS_INTERPRECORDINGTWOPASS_H

#include <vector>

#include "OutputDev/TwoPass.h"

namespace interptest {

// Records what the interpreter reports to the pre-scan record.
class RecordingTwoPass : public TwoPass {
public:
    RecordingTwoPass() = default;
    void setOPCount() override { ++ops; }
    void updateFillColor(GfxState*, int n) override
    {
        fills.push_back(n);
        ++ops;
    }
    void updateStrokeColor(GfxState*, int n) override
    {
        strokes.push_back(n);
        ++ops;
    }

    int ops = 0;
    std::vector<int> fills;
    std::vector<int> strokes;
};

}  // namespace interptest

#endif
