// One application object for the whole test program, on the offscreen
// platform, with its settings in a folder of its own.
#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>
#include <cstdlib>

#include "scratch_folder.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const orbenza::test::ScratchFolder settings("studio-settings");
    setenv("XDG_CONFIG_HOME", settings.path().c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
