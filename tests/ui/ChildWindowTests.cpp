// The main window's child windows: the G-sensor graph and the map, each
// opened by its button, fed by the engine's messages, docked and floated,
// closed by the user, and remembered in the settings file.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "BitmapSlider.h"
#include "GSensorView.h"
#include "InfoPanel.h"
#include "MapState.h"
#include "MapWindow.h"
#include "PlayerMessages.h"
#include "UiTestSupport.h"

using namespace zm;
using namespace zm::test;

TEST_F(MainWindowTest, GSensorWindowOpensDocksFloatsAndIsRemembered) {
  ASSERT_FALSE(DemoCard().empty());
  MainWindow& w = OpenDemo();
  ASSERT_TRUE(w.SourceActive());
  // A new user has it open; the button closes it.
  ASSERT_NE(w.GSensor(), nullptr);
  Click(ctl::kGSensor);
  ASSERT_EQ(w.GSensor(), nullptr);
  const QRect listBefore = w.Control(ctl::kList)->geometry();

  // The button opens it docked below the view with the recording's samples;
  // the list moves down to make room.
  Click(ctl::kGSensor);
  GSensorView* g = w.GSensor();
  ASSERT_NE(g, nullptr);
  EXPECT_FALSE(g->isWindow());
  EXPECT_EQ(g->geometry(), w.Layout().gsensor);
  EXPECT_TRUE(w.Layout().gsensorDocked);
  EXPECT_GT(w.Control(ctl::kList)->y(), listBefore.y());
  EXPECT_TRUE(w.Button(ctl::kGSensorDock)->isVisible());
  ASSERT_TRUE(WaitUntil([&] { return g->Samples() > 0; }, 5000));

  // The cursor follows the frame on screen along the graph's width (paused,
  // so that only this position arrives).
  Click(ctl::kPlay);
  ASSERT_TRUE(w.Paused());
  Notify(w, UM_POSITION, static_cast<uintptr_t>(w.FrameCount() / 2));
  EXPECT_NEAR(g->CursorX(), g->width() / 2, 2);

  // The dock button floats it, a double click on it docks it again.
  Click(ctl::kGSensorDock);
  ASSERT_EQ(w.GSensor(), g);
  EXPECT_TRUE(g->isWindow());
  EXPECT_TRUE(w.GSensorFloating());
  EXPECT_FALSE(w.Layout().gsensorDocked);
  EXPECT_FALSE(w.Button(ctl::kGSensorDock)->isVisible());
  QTest::mouseDClick(g, Qt::LeftButton, {}, QPoint(100, 30));
  EXPECT_FALSE(g->isWindow());
  EXPECT_EQ(g->geometry(), w.Layout().gsensor);

  // Not in the smallest view size, which has no room for it.
  w.SetViewSize(0);
  w.ToggleDock(ctl::kGSensorWindow);
  EXPECT_FALSE(g->isWindow());
  w.SetViewSize(5);

  // Closed by the user while floating: the window forgets it and lays out
  // without it.
  w.ToggleDock(ctl::kGSensorWindow);
  ASSERT_TRUE(g->isWindow());
  g->close();
  QCoreApplication::processEvents();
  EXPECT_EQ(w.GSensor(), nullptr);
  EXPECT_FALSE(w.Layout().gsensorDocked);
  EXPECT_EQ(w.Control(ctl::kList)->geometry(), listBefore);

  // Open at exit: written so, and opened at the next start (floating, as
  // it was left while this window lived, is not remembered across starts).
  Click(ctl::kGSensor);
  ASSERT_NE(w.GSensor(), nullptr);
  m_window.reset();
  QFile ini(m_config.path() + "/zmplay/Default_Folder.ini");
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(ini.readAll());
  EXPECT_TRUE(text.contains("[GSensor]\nEnable=1") || text.contains("[GSensor]\r\nEnable=1")) << text.toStdString();
  MainWindow& again = Open({});
  EXPECT_NE(again.GSensor(), nullptr);
  EXPECT_TRUE(m_messages.empty());
}

TEST_F(MainWindowTest, MapWindowOpensWithTheTrackFollowsPlaybackAndIsRemembered) {
  ASSERT_FALSE(DemoCard().empty());
  MainWindow& w = OpenDemo();
  ASSERT_TRUE(w.SourceActive());
  ASSERT_EQ(w.Map(), nullptr);
  const QRect gridBefore = w.Control(ctl::kGrid)->geometry();

  // The button opens it docked beside the view, with the info panel; the
  // grid starts below it. The recording's whole track is drawn.
  Click(ctl::kMap);
  MapWindow* map = w.Map();
  ASSERT_NE(map, nullptr);
  QSignalSpy drawn(map, &MapWindow::trackDrawn);
  EXPECT_FALSE(map->isWindow());
  EXPECT_EQ(map->geometry(), w.Layout().map);
  EXPECT_TRUE(w.Info()->Shown());
  EXPECT_GT(w.Control(ctl::kGrid)->y(), gridBefore.y());
  ASSERT_TRUE(WaitUntil([&] { return !drawn.isEmpty() && drawn.last().at(0).toInt() > 0; }, 15000));

  // Samples make it run; Stop makes it ready; a new group sets the mark.
  ASSERT_TRUE(WaitUntil([&] { return map->State().Status() == "running"; }, 5000));
  Click(ctl::kStop);
  EXPECT_EQ(map->State().Status(), "ready");
  w.OnGridClick(4, 1);  // G1-4, the first group's last recording
  Notify(w, UM_NEXT_FILE);  // into the second group
  EXPECT_EQ(map->State().Status(), "setmark");
  // Layout passes (the graph closed and opened again) are no change of
  // group.
  Click(ctl::kStop);
  Click(ctl::kGSensor);
  Click(ctl::kGSensor);
  EXPECT_EQ(map->State().Status(), "ready");

  // Floated and docked again by its dock command; closed by the user.
  w.ToggleDock(ctl::kMapWindow);
  EXPECT_TRUE(map->isWindow());
  EXPECT_TRUE(w.MapFloating());
  EXPECT_EQ(w.Control(ctl::kGrid)->geometry(), gridBefore);
  w.ToggleDock(ctl::kMapWindow);
  EXPECT_FALSE(map->isWindow());
  EXPECT_EQ(map->geometry(), w.Layout().map);
  emit map->closeRequested();
  EXPECT_EQ(w.Map(), nullptr);
  EXPECT_FALSE(w.Info()->Shown());
  EXPECT_EQ(w.Control(ctl::kGrid)->geometry(), gridBefore);

  // Open at exit: written so and opened again at the next start.
  Click(ctl::kMap);
  ASSERT_NE(w.Map(), nullptr);
  m_window.reset();
  QFile ini(m_config.path() + "/zmplay/Default_Folder.ini");
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(ini.readAll()).contains(QRegularExpression("\\[GoogleMap\\]\\r?\\nEnable=1")));
  MainWindow& again = Open({});
  EXPECT_NE(again.Map(), nullptr);
  EXPECT_TRUE(again.Info()->Shown());
  EXPECT_TRUE(m_messages.empty());
}
