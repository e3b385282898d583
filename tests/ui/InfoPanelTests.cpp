// The GPS info panel: the texts and compass direction of a sample, the
// panel's widgets (shown, hidden, written only on a change), and the panel
// following a playing demo card in the real window.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <limits>
#include <string>

#include "CameraRecords.h"
#include "ControlIds.h"
#include "InfoPanel.h"
#include "SkinPictures.h"
#include "TransStatic.h"
#include "UiTestSupport.h"
#include "UiText.h"

using namespace zm;
using namespace zm::test;

namespace {

_GpsValEntry Sample(bool valid, double lat, double lon, double kmh, double course = 0) {
  _GpsValEntry s{};
  s.valid = valid ? 1 : 0;
  s.latitude = lat;
  s.longitude = lon;
  s.speedKmh = kmh;
  s.aux = course;
  return s;
}

const QColor kOrange(255, 128, 0), kGrey(64, 64, 64);

}  // namespace

TEST(InfoPanelText, FormatsOfASample) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    _GpsValEntry sample;
    bool mph;
    const char *lon, *lat, *speed;
    bool fix;
  } cases[] = {
      {"north-east", Sample(true, 25.03391, 121.56543, 42.26), false, "121.5654 E      ", "25.0339 N        ",
       "42.3                   ", true},
      {"south-west, sign kept", Sample(true, -33.86882, -151.20929, 5), false, "-151.2093 W      ",
       "-33.8688 S        ", "5.0                   ", true},
      {"standing still with a fix", Sample(true, 48.1, 11.5, 0), false, "11.5000 E      ", "48.1000 N        ",
       "0.0                   ", true},
      {"on the equator", Sample(true, 0, 30.25, 60), false, "30.2500 E      ", "-", "60.0                   ", true},
      {"all zero", Sample(true, 0, 0, 0, 90), false, "-", "-", "    -    ", false},
      {"valid 0 counts as zero", Sample(false, 25.03391, 121.56543, 42.26, 90), false, "-", "-", "    -    ", false},
      {"valid 0 in mph", Sample(false, 25.0, 121.0, 100), true, "-", "-", "    -    ", false},
      {"mph", Sample(true, 25.0, 121.0, 100), true, "121.0000 E      ", "25.0000 N        ",
       "62.1                   ", true},
      {"mph, the factor's last digit shows", Sample(true, 25.0, 121.0, 161.8126), true, "121.0000 E      ",
       "25.0000 N        ", "100.6                   ", true},
      {"a value that is no number", Sample(true, nan, 121.0, 50), false, "121.0000 E      ", "-",
       "50.0                   ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const InfoPanelTexts t = InfoTextsOf(c.sample, c.mph);
    EXPECT_EQ(t.longitude.toStdString(), c.lon);
    EXPECT_EQ(t.latitude.toStdString(), c.lat);
    EXPECT_EQ(t.speed.toStdString(), c.speed);
    EXPECT_EQ(t.fix, c.fix);
  }
  // The course is taken as it came, also without a fix.
  EXPECT_EQ(InfoTextsOf(Sample(false, 0, 0, 0, 90), false).compass, 2);
  EXPECT_EQ(InfoValueColour(true), kOrange);
  EXPECT_EQ(InfoValueColour(false), kGrey);
}

TEST(InfoPanelText, CompassShowsTheNearestOfEightDirections) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double course;
    int index;
  } cases[] = {{0, 0},     {10, 0},     {22.4, 0},    {22.5, 1},  {45, 1},  {67.4, 1}, {90, 2},
               {135, 3},   {180, 4},    {225, 5},     {270, 6},   {315, 7}, {330, 7},  {337.4, 7},
               {337.5, 0}, {350, 0},    {359.9, 0},   {360, 0},   {810, 2}, {-5, 0},   {-90, 0},
               {std::nan(""), 0}, {inf, 0}, {-inf, 0}};
  for (const auto& c : cases) EXPECT_EQ(CompassIndex(c.course), c.index) << c.course;
}

TEST(InfoPanelText, EveryPictureIsBuiltIn) {
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(CompassPictureName(k), QStringLiteral("Compass%1").arg(k));
    EXPECT_FALSE(BuiltInPicture(CompassPictureName(k), QSize(36, 24)).isNull()) << k;
  }
  for (const char* name : {"GpsFix", "GpsNoFix"})
    EXPECT_FALSE(BuiltInPicture(QString::fromLatin1(name), QSize(36, 24)).isNull()) << name;
}

class InfoPanelWidget : public ::testing::Test {
 protected:
  void SetUp() override {
    m_window.resize(864, 752);
    m_window.show();
  }
  InfoValueField* Field(const char* name) { return m_window.findChild<InfoValueField*>(QString::fromLatin1(name)); }
  QWidget* Child(const char* name) { return m_window.findChild<QWidget*>(QString::fromLatin1(name)); }
  std::vector<QWidget*> Children() {
    std::vector<QWidget*> all;
    for (const char* n : {"infoSignal", "infoTitleLongitude", "infoTitleLatitude", "infoTitleSpeed", "infoLongitude",
                          "infoLatitude", "infoSpeed", "infoCompass"})
      all.push_back(Child(n));
    return all;
  }
  void ExpectColours(const QColor& c) {
    for (const char* n : {"infoLongitude", "infoLatitude", "infoSpeed"}) EXPECT_EQ(Field(n)->Colour(), c) << n;
  }

  QWidget m_window;
  InfoPanel m_panel{&m_window, QRect(200, 12, 36, 24), QRect(658, 12, 36, 24)};
};

TEST(InfoPanelText, LayoutKeepsTheUsualPlacesUnlessATextWouldOverlap) {
  // The skin's icon (200, 12, 36, 24): X0 = 216.
  const QRect icon(200, 12, 36, 24), compass(658, 12, 36, 24);
  const struct {
    const char* what;
    int titleWidths[3];
    int titleX[3], titleW[3], valueX[3];
    QRect units;
  } cases[] = {
      // Titles that fit: the usual places, but a title keeps a few pixels
      // from the value before it, the latitude value starts after its
      // title's text instead of on it, and the speed title after that value.
      {"short titles", {20, 20, 40}, {216, 320, 414}, {30, 30, 60}, {246, 340, 466}, {540, 19, 114, 14}},
      // Titles wider than their places push what follows to the right; the
      // unit buttons shrink to end before the compass.
      {"long titles", {52, 48, 38}, {216, 342, 464}, {52, 48, 60}, {268, 390, 502}, {576, 19, 78, 14}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const InfoPanelPlaces p = InfoPanelLayout(icon, compass, c.titleWidths);
    EXPECT_EQ(p.signal, icon);
    EXPECT_EQ(p.compass, compass);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(p.titles[i], QRect(c.titleX[i], 20, c.titleW[i], 16)) << i;
      EXPECT_EQ(p.values[i], QRect(c.valueX[i], 20, 70, 16)) << i;
    }
    EXPECT_EQ(p.units, c.units);
  }
}

TEST_F(InfoPanelWidget, PlacedOnTheWindowAndShownOnlyWithThePanel) {
  EXPECT_EQ(Child("infoSignal")->geometry(), QRect(200, 12, 36, 24));
  EXPECT_EQ(Child("infoCompass")->geometry(), QRect(658, 12, 36, 24));
  // Every title can be read: its value starts after its text, and the next
  // title after that value.
  const char* const titles[3] = {"infoTitleLongitude", "infoTitleLatitude", "infoTitleSpeed"};
  const char* const values[3] = {"infoLongitude", "infoLatitude", "infoSpeed"};
  for (int i = 0; i < 3; ++i) {
    auto* title = m_window.findChild<TransStatic*>(QString::fromLatin1(titles[i]));
    ASSERT_TRUE(title && Field(values[i]));
    EXPECT_EQ(title->Text(), UiText(337 + i));
    EXPECT_GE(Field(values[i])->x(), title->x() + title->fontMetrics().horizontalAdvance(title->Text())) << i;
    if (i < 2) {
      EXPECT_GE(Child(titles[i + 1])->x(), Field(values[i])->geometry().right()) << i;
    }
  }
  EXPECT_GT(m_panel.UnitsPlace().x(), Field("infoSpeed")->geometry().right());
  EXPECT_LT(m_panel.UnitsPlace().right(), 658);
  for (QWidget* w : Children()) EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();

  m_panel.Show(true);
  EXPECT_TRUE(m_panel.Shown());
  for (QWidget* w : Children()) EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
  EXPECT_FALSE(m_panel.Fix());
  EXPECT_EQ(m_panel.Longitude(), "-");
  EXPECT_EQ(m_panel.Speed(), "    -    ");
  EXPECT_EQ(m_panel.Compass(), 0);
  ExpectColours(kGrey);

  m_panel.Update(Sample(true, 25.0, 121.0, 50, 90), false);
  EXPECT_EQ(m_panel.Latitude(), "25.0000 N        ");
  m_panel.Show(false);
  for (QWidget* w : Children()) EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();

  // Hidden, samples change nothing; shown again, it starts over without a fix.
  const int writes = m_panel.WidgetWrites();
  m_panel.Update(Sample(true, -10.0, -20.0, 30, 180), true);
  EXPECT_EQ(m_panel.WidgetWrites(), writes);
  EXPECT_EQ(m_panel.Latitude(), "25.0000 N        ");
  EXPECT_EQ(m_panel.Compass(), 2);
  m_panel.Show(true);
  EXPECT_FALSE(m_panel.Fix());
  EXPECT_EQ(m_panel.Latitude(), "-");
  EXPECT_EQ(m_panel.Compass(), 0);
  ExpectColours(kGrey);
}

TEST_F(InfoPanelWidget, WritesOnlyWhatChanged) {
  m_panel.Show(true);
  const _GpsValEntry moving = Sample(true, 25.0, 121.0, 50, 90);
  int writes = m_panel.WidgetWrites();
  m_panel.Update(moving, false);
  EXPECT_TRUE(m_panel.Fix());
  ExpectColours(kOrange);
  // Three texts, the signal icon, three colours, the compass.
  EXPECT_EQ(m_panel.WidgetWrites() - writes, 8);

  // The same sample again: nothing at all.
  writes = m_panel.WidgetWrites();
  m_panel.Update(moving, false);
  EXPECT_EQ(m_panel.WidgetWrites(), writes);

  // Only the longitude moved, the course stays in the same sector: one text.
  m_panel.Update(Sample(true, 25.0, 121.0001, 50, 100), false);
  EXPECT_EQ(m_panel.WidgetWrites() - writes, 1);
  EXPECT_EQ(m_panel.Longitude(), "121.0001 E      ");
  ExpectColours(kOrange);

  // The unit changes the speed text only, also on a paused frame when a
  // unit button is clicked, and back.
  writes = m_panel.WidgetWrites();
  m_panel.Refresh(true);
  EXPECT_EQ(m_panel.WidgetWrites() - writes, 1);
  EXPECT_EQ(m_panel.Speed(), "31.1                   ");
  m_panel.Refresh(false);
  EXPECT_EQ(m_panel.Speed(), "50.0                   ");
  m_panel.Update(Sample(true, 25.0, 121.0001, 50, 100), true);
  EXPECT_EQ(m_panel.Speed(), "31.1                   ");

  // The fix is lost: texts, icon and colours go, the compass follows the course.
  writes = m_panel.WidgetWrites();
  m_panel.Update(Sample(false, 25.0, 121.0001, 50, 200), true);
  EXPECT_FALSE(m_panel.Fix());
  ExpectColours(kGrey);
  EXPECT_EQ(m_panel.Compass(), 4);
  EXPECT_EQ(m_panel.WidgetWrites() - writes, 3 + 1 + 3 + 1);
  writes = m_panel.WidgetWrites();
  m_panel.Update(Sample(true, 0, 0, 0, 200), true);
  EXPECT_EQ(m_panel.WidgetWrites(), writes);
}

// The real window on the demo card: the Map button shows the panel, which
// follows the playing recording's GPS; clicked again it hides the panel.
TEST_F(MainWindowTest, InfoPanelFollowsThePlayingRecording) {
  ASSERT_FALSE(DemoCard().empty());
  MainWindow& w = OpenDemo();
  ASSERT_TRUE(w.SourceActive());
  auto* lon = w.findChild<InfoValueField*>("infoLongitude");
  auto* lat = w.findChild<InfoValueField*>("infoLatitude");
  auto* speed = w.findChild<InfoValueField*>("infoSpeed");
  auto* compass = w.findChild<QWidget*>("infoCompass");
  ASSERT_TRUE(lon && lat && speed && compass);
  EXPECT_FALSE(lon->isVisible());

  Click(ctl::kMap);
  EXPECT_TRUE(lon->isVisible());
  EXPECT_TRUE(compass->isVisible());
  // The first recording gets its fix a few seconds in.
  ASSERT_TRUE(WaitUntil([&] { return lon->Colour() == kOrange; }, 20000)) << lon->Text().toStdString();
  const QRegularExpression lonText(R"(^-?\d{1,3}\.\d{4} [EW] {6}$)"), latText(R"(^-?\d{1,2}\.\d{4} [NS] {8}$)"),
      speedText(R"(^\d+\.\d {19}$)");
  EXPECT_TRUE(lonText.match(lon->Text()).hasMatch()) << lon->Text().toStdString();
  EXPECT_TRUE(latText.match(lat->Text()).hasMatch()) << lat->Text().toStdString();
  EXPECT_TRUE(speedText.match(speed->Text()).hasMatch()) << speed->Text().toStdString();
  EXPECT_EQ(lat->Colour(), kOrange);
  EXPECT_EQ(speed->Colour(), kOrange);

  Click(ctl::kMap);
  EXPECT_FALSE(lon->isVisible());
  EXPECT_FALSE(compass->isVisible());
  EXPECT_TRUE(m_messages.empty());
}
