// Test hooks of the memory module; they exist only in the tests' build of it.
#pragma once

// After this many successful allocations every further one fails; -1 never fails.
void IMMDMemTest_FailAfter(long allocations);
// Blocks allocated and not yet freed.
long IMMDMemTest_LiveBlocks();
