// The end-to-end suite's entry: choose the deliverable, then run the cases.
#include <gtest/gtest.h>

#include "tests/e2e/deliverable.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing the cases needs no program.
    if (!choose_deliverable(argc, argv) && !GTEST_FLAG_GET(list_tests))
        return 2;
    return RUN_ALL_TESTS();
}
