// The run marker's one form: short runs in bits 2-3, long runs as a word over the next pixel.
#pragma once

#include "CContinuity.h"

class CContinuity2Bit : public CContinuity {
public:
    CContinuity2Bit() = default;
    ~CContinuity2Bit() override = default;

    // Records a run length at the current run start.
    void WriteCount(int length) override;
};
