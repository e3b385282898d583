// What the window tests share: a wait that keeps the event loop running, the
// demo card every window test opens, and the fixture that opens a window on
// it with its own config folder and message boxes recorded.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "ControlIds.h"
#include "MainWindow.h"
#include "MediaPlayCtrl.h"
#include "Notices.h"
#include "SkinButton.h"
#include "UiMessage.h"
#include "ZMFunctions.h"

namespace zm::test {

template <class Pred>
bool WaitUntil(Pred pred, int ms) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QTest::qWait(10);
  }
  return true;
}

// Until the window's engine work is done and its answers have been handled.
inline bool Settle(MainWindow& w, int ms = 15000) {
  const bool done = WaitUntil(
      [&] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return !w.Busy();
      },
      ms);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  return done;
}

// An engine message to the window as the engine posts it (stamped with the
// playback and the job current now), handled before this returns.
inline void Notify(MainWindow& w, uint32_t msg, uintptr_t lparam = 0) {
  Settle(w);
  w.Controller()->Notices()->Post(msg, 0, lparam);
  QCoreApplication::sendPostedEvents();
  Settle(w);
}

struct Shown {
  QString text, caption;
  MsgIcon icon;
};

// One demo card for every test: making it takes seconds, and ctest runs each
// test in a process of its own. It is kept beside the test program, made
// once per build of zmcard (written aside, then linked into place, so that
// tests running side by side never see half a card). The tests only read it.
// Empty, with a failure added, when it cannot be made.
const std::string& DemoCard();

// Every window test: its own config folder, message boxes recorded.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    qputenv("XDG_CACHE_HOME", (m_config.path() + "/cache").toUtf8());
    SetMessageHook([this](const QString& text, const QString& caption, MsgIcon icon) {
      m_messages.push_back({text, caption, icon});
    });
  }
  void TearDown() override {
    m_window.reset();
    SetMessageHook(nullptr);
  }

  MainWindow& Open(MainWindow::Options options) {
    options.autoOpen = false;
    m_window = std::make_unique<MainWindow>(options);
    m_window->show();
    return *m_window;
  }
  MainWindow& OpenDemo() {
    MainWindow::Options options;
    options.card = QString::fromStdString(DemoCard());
    MainWindow& w = Open(options);
    w.OpenStartSource();
    EXPECT_TRUE(Settle(w)) << "the demo card is still opening";
    for (const Shown& m : m_messages) ADD_FAILURE() << "opening the demo card said: " << m.text.toStdString();
    return w;
  }
  void Click(int id) {
    QTest::mouseClick(m_window->Button(id), Qt::LeftButton);
    Settle(*m_window);
  }
  bool Enabled(int id) const { return m_window->Control(id)->isEnabled(); }
  void ExpectNoSource() const {
    EXPECT_FALSE(m_window->SourceActive());
    EXPECT_TRUE(Enabled(ctl::kOpen));
    for (int id : {ctl::kPlay, ctl::kStop, ctl::kSlow, ctl::kFast, ctl::kSnapshot, ctl::kSave})
      EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_FALSE(m_window->Player() && ZMPlayer_IsPlaying(m_window->Player()));
  }

  QTemporaryDir m_config;
  std::vector<Shown> m_messages;
  std::unique_ptr<MainWindow> m_window;
};

}  // namespace zm::test
