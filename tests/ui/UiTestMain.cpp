// The window's tests run inside one QApplication (offscreen unless the
// environment names another platform).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <unistd.h>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "MapWindow.h"

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    // Qt wants a private runtime folder; one per user under /tmp.
    const std::string dir = "/tmp/zmplay-test-runtime-" + std::to_string(getuid());
    QDir().mkpath(QString::fromStdString(dir));
    QFile::setPermissions(QString::fromStdString(dir), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 0);
  }
  zm::PrepareMapEngine();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
