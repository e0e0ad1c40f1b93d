// The widgets' test program: one QApplication for every test (Qt allows only one per
// process), made before GoogleTest runs. Without a platform named in the environment
// it uses Qt's offscreen platform, so that listing and running the tests never needs a
// display; the test that needs a real window names xcb itself.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
