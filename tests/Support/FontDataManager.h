// The job's data manager with the font configuration made, for the tests of fonts and text
// that need its CMaps and installed fonts: one a test file (the function is static), never
// freed.
#pragma once

#include "Job/CPTKPDataManager.h"

#include <gtest/gtest.h>

namespace kv_test {

static CPTKPDataManager* FontDataManager()
{
    static CPTKPDataManager* manager = [] {
        auto* m = new CPTKPDataManager();
        EXPECT_EQ(m->InitializeFont(), 0);
        return m;
    }();
    return manager;
}

}  // namespace kv_test
