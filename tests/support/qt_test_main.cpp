// The main of the Qt test programs: one QApplication for the whole run, on the offscreen
// platform unless the environment names another (the tray test runs on Xvfb).
#include <QApplication>
#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication application(argc, argv);
  QApplication::setApplicationName("Quorvane");
  return RUN_ALL_TESTS();
}
