// The end-to-end suite's entry: choose the deliverable, then run the cases.
#include <gtest/gtest.h>

#include "tests/e2e/deliverable.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!choose_deliverable(argc, argv))
        return 2;
    return RUN_ALL_TESTS();
}
