// One application object for the whole test program, on the offscreen platform.
#include <gtest/gtest.h>

#include <cstdlib>

#include "application.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testing::InitGoogleTest(&argc, argv);
    orbenza::qt::TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
