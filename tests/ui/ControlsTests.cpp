// The skinned controls and the project's pictures: the four button states,
// a user's replacement pictures, the nine-part background, the slider's
// signals, the progress text, the transparent label and the splash.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "BitmapSlider.h"
#include "SkinButton.h"
#include "SkinPictures.h"
#include "Splash.h"
#include "TextProgressBar.h"
#include "TransStatic.h"

using namespace zm;

namespace {

// Points the user's config folder at a fresh directory while alive.
class UserConfig {
 public:
  UserConfig() : m_old(qgetenv("XDG_CONFIG_HOME")), m_had(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
    QDir().mkpath(UserPictureFolder());
  }
  ~UserConfig() {
    if (m_had)
      qputenv("XDG_CONFIG_HOME", m_old);
    else
      qunsetenv("XDG_CONFIG_HOME");
  }
  QString File(const QString& name) const { return QDir(UserPictureFolder()).filePath(name); }

 private:
  QTemporaryDir m_dir;
  QByteArray m_old;
  bool m_had;
};

// A strip of `colours.size()` pictures of w x h, each one flat colour.
QImage Strip(const std::vector<QColor>& colours, int w, int h) {
  QImage img(w * int(colours.size()), h, QImage::Format_RGB32);
  QPainter p(&img);
  for (size_t i = 0; i < colours.size(); ++i) p.fillRect(int(i) * w, 0, w, h, colours[i]);
  return img;
}

// Mean brightness of the opaque part of a picture.
double Brightness(const QPixmap& pm) {
  const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
  double sum = 0;
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = img.pixel(x, y);
      if (qAlpha(c) < 200) continue;
      sum += qGray(c);
      ++n;
    }
  return n ? sum / n : 0;
}

double Opacity(const QPixmap& pm) {
  const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
  double sum = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) sum += qAlpha(img.pixel(x, y));
  return sum / (img.width() * img.height());
}

const char* const kButtons[] = {"Open", "Stop",  "Play", "Pause", "Save",   "Snapshot", "ToolBox", "Back",
                                "Next", "Exit",  "Min",  "Delete", "UnLock", "GSensor", "Map",     "CH1",
                                "CH2",  "DualCH", "Mph", "Kmh",   "Repair", "Dock",     "KML",     "ViewSize"};

}  // namespace

TEST(SkinPictureSet, EveryPictureTheWindowUsesIsBuiltIn) {
  std::vector<QString> names(std::begin(kButtons), std::end(kButtons));
  for (const char* n : {"bg", "Logo", "Speaker", "SliderChannel", "SliderActive", "SliderThumb", "AppIcon", "Splash"})
    names.push_back(QString::fromLatin1(n));
  QImage first;
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    const QPixmap pm = BuiltInPicture(name, QSize(32, 24));
    ASSERT_FALSE(pm.isNull());
    EXPECT_EQ(pm.size(), QSize(32, 24));
    EXPECT_GT(Opacity(pm), 40) << "drawn, not empty";
  }
  // Different buttons are different pictures.
  EXPECT_NE(BuiltInPicture("Play", {24, 24}).toImage(), BuiltInPicture("Pause", {24, 24}).toImage());
  EXPECT_TRUE(BuiltInPicture("NoSuchPicture", {24, 24}).isNull());
  EXPECT_TRUE(BuiltInPicture("Play", {0, 0}).isNull());
}

TEST(SkinPictureSet, BuiltInStripsHaveFourDistinctStates) {
  UserConfig cfg;
  QPixmap s[4];
  bool fromUser = true;
  ASSERT_TRUE(ButtonStrip("Play", {24, 24}, s, &fromUser));
  EXPECT_FALSE(fromUser);
  for (const auto& pm : s) EXPECT_EQ(pm.size(), QSize(24, 24));
  EXPECT_GT(Brightness(s[1]), Brightness(s[0]) + 5) << "mouse over is brighter";
  EXPECT_LT(Brightness(s[2]), Brightness(s[0]) - 5) << "pressed is darker";
  // Pressed moves the picture one pixel right and down.
  EXPECT_EQ(qAlpha(s[2].toImage().pixel(0, 12)), 0);
  EXPECT_GT(qAlpha(s[0].toImage().pixel(1, 12)), 0);
  // Disabled is grey and faded.
  const QImage d = s[3].toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < 24; y += 3)
    for (int x = 0; x < 24; x += 3) {
      const QColor c = QColor::fromRgba(d.pixel(x, y));
      if (c.alpha() > 20) {
        EXPECT_TRUE(std::abs(c.red() - c.blue()) <= 2 && std::abs(c.red() - c.green()) <= 2);
      }
    }
  EXPECT_LT(Opacity(s[3]), Opacity(s[0]) * 0.6);
  EXPECT_FALSE(ButtonStrip("NoSuchPicture", {24, 24}, s, &fromUser));
}

TEST(SkinPictureSet, AUsersStripReplacesTheBuiltInOnlyWhenUsable) {
  UserConfig cfg;
  const std::vector<QColor> four = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
  // A five-picture strip whose mask (last) is white on its left half.
  QImage masked = Strip({Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::black}, 10, 10);
  {
    QPainter p(&masked);
    p.fillRect(40, 0, 5, 10, Qt::white);
  }
  ASSERT_TRUE(Strip(four, 10, 10).save(cfg.File("Play.bmp"), "BMP"));
  ASSERT_TRUE(masked.save(cfg.File("Stop.bmp"), "BMP"));
  ASSERT_TRUE(Strip(four, 10, 10).copy(0, 0, 39, 10).save(cfg.File("Pause.bmp"), "BMP"));  // 39 wide: not 4 or 5 equal parts
  QFile junk(cfg.File("Save.bmp"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("BM not really a bitmap");
  junk.close();
  ASSERT_TRUE(Strip(four, 10, 10).save(cfg.File("Map.bmp"), "BMP"));  // not a replaceable name
  QFile hidden(cfg.File("Open.bmp"));
  ASSERT_TRUE(Strip(four, 10, 10).save(hidden.fileName(), "BMP"));
  ASSERT_TRUE(hidden.setPermissions(QFileDevice::Permissions()));  // unreadable (unless root)

  struct Case {
    const char* name;
    bool fromUser;
  } cases[] = {{"Play", true}, {"Stop", true}, {"Pause", false}, {"Save", false},
               {"Map", false}, {"Next", false} /* no file */};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QPixmap s[4];
    bool fromUser = !c.fromUser;
    ASSERT_TRUE(ButtonStrip(c.name, {20, 20}, s, &fromUser));
    EXPECT_EQ(fromUser, c.fromUser);
    for (const auto& pm : s) EXPECT_EQ(pm.size(), QSize(20, 20));
    if (c.fromUser) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(s[i].toImage().pixelColor(15, 10), four[i]) << "state " << i;
    }
  }
  // The mask's white part is transparent, the rest keeps its colour.
  QPixmap s[4];
  bool fromUser = false;
  ASSERT_TRUE(ButtonStrip("Stop", {10, 10}, s, &fromUser));
  EXPECT_EQ(s[0].toImage().pixelColor(2, 5).alpha(), 0);
  EXPECT_EQ(s[0].toImage().pixelColor(7, 5), QColor(Qt::red));
  // An unreadable file keeps the built-in (root reads anything).
  if (getuid() != 0) {
    ASSERT_TRUE(ButtonStrip("Open", {20, 20}, s, &fromUser));
    EXPECT_FALSE(fromUser);
  }
}

TEST(SkinPictureSet, BackgroundIsDrawnInNinePartsFromTheUsersFileOrTheBuiltIn) {
  UserConfig cfg;
  const QPixmap builtIn = Background({936, 752});
  ASSERT_EQ(builtIn.size(), QSize(936, 752));
  EXPECT_NE(builtIn.toImage().pixelColor(468, 400), QColor(Qt::black)) << "the panel, not an empty fill";

  // 100 x 80: quadrants red, green / blue, yellow; a grey middle slice
  // (one tenth: x 45..54, y 36..43) that alone stretches over the middle.
  QImage bg(100, 80, QImage::Format_RGB32);
  {
    QPainter p(&bg);
    p.fillRect(0, 0, 50, 40, Qt::red);
    p.fillRect(50, 0, 50, 40, Qt::green);
    p.fillRect(0, 40, 50, 40, Qt::blue);
    p.fillRect(50, 40, 50, 40, Qt::yellow);
    p.fillRect(44, 0, 12, 80, Qt::gray);
    p.fillRect(0, 35, 100, 10, Qt::gray);
  }
  ASSERT_TRUE(bg.save(cfg.File("bg.bmp"), "BMP"));
  const QImage out = Background({300, 200}).toImage();
  struct Case {
    int x, y;
    QColor want;
  } cases[] = {
      {5, 5, Qt::red},      {294, 5, Qt::green},   {5, 194, Qt::blue},  {294, 194, Qt::yellow},  // corners
      {40, 30, Qt::red},    {260, 170, Qt::yellow},                                               // corners keep their size
      {150, 100, Qt::gray}, {150, 5, Qt::gray},    {5, 100, Qt::gray},  {294, 100, Qt::gray},    // middle and edges
  };
  for (const auto& c : cases) EXPECT_EQ(out.pixelColor(c.x, c.y), c.want) << c.x << "," << c.y;

  // A broken file keeps the built-in.
  QFile f(cfg.File("bg.bmp"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write("garbage");
  f.close();
  EXPECT_EQ(Background({936, 752}).toImage(), builtIn.toImage());
}

TEST(SkinButtonControl, PaintsTheStateOfTheButton) {
  UserConfig cfg;
  QWidget parent;
  parent.resize(100, 50);
  parent.setAutoFillBackground(true);
  QPalette pal;
  pal.setColor(QPalette::Window, Qt::black);
  parent.setPalette(pal);
  auto* b = new SkinButton(1002, &parent);
  b->setGeometry(10, 10, 24, 24);
  b->SetSkin("Pause");
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  EXPECT_EQ(b->ControlId(), 1002);
  EXPECT_FALSE(b->FromUserFile());
  // The button over a black parent shows the state picture over black.
  const auto shows = [&](int state) {
    const QImage got = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage want(got.size(), QImage::Format_RGB32);
    want.fill(Qt::black);
    QPainter p(&want);
    p.drawPixmap(0, 0, b->StatePicture(state));
    p.end();
    for (int y = 0; y < want.height(); ++y)
      for (int x = 0; x < want.width(); ++x) {
        const QRgb g = got.pixel(x, y), w = want.pixel(x, y);
        if (std::abs(qRed(g) - qRed(w)) > 2 || std::abs(qGreen(g) - qGreen(w)) > 2 || std::abs(qBlue(g) - qBlue(w)) > 2)
          return false;
      }
    return true;
  };
  EXPECT_TRUE(shows(0));
  EXPECT_FALSE(shows(2));
  b->SetChecked(true);
  EXPECT_TRUE(b->Checked());
  EXPECT_TRUE(shows(2)) << "checked looks pressed";
  b->SetChecked(false);
  b->setEnabled(false);
  EXPECT_TRUE(shows(3));
  b->setEnabled(true);
  QSignalSpy clicked(b, &QAbstractButton::clicked);
  QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);
  // A new size renders the pictures again at that size.
  b->resize(30, 20);
  EXPECT_EQ(b->StatePicture(0).size(), QSize(30, 20));
  // Changing the skin (Play/Pause) changes the pictures.
  const QImage pause = b->StatePicture(0).toImage();
  b->SetSkin("Play");
  EXPECT_NE(b->StatePicture(0).toImage(), pause);
}

TEST(BitmapSliderControl, MouseAndProgramPositions) {
  QWidget parent;
  parent.resize(300, 40);
  auto* s = new BitmapSlider(1088, &parent);
  s->setGeometry(0, 10, 211, 11);  // thumb 11 wide: 200 pixels of travel
  s->SetRange(0, 1000);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  QSignalSpy moving(s, &BitmapSlider::moving), moved(s, &BitmapSlider::moved);

  // From the program: nothing emitted, the thumb's x comes back.
  EXPECT_EQ(s->SetPos(0), 0);
  EXPECT_EQ(s->SetPos(500), 100);
  EXPECT_EQ(s->SetPos(1000), 200);
  EXPECT_EQ(s->SetPos(5000), 200) << "clamped to the range";
  EXPECT_EQ(s->GetPos(), 1000);
  EXPECT_EQ(moving.count() + moved.count(), 0);

  // A click on the channel jumps there: moving, then moved on release.
  QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, QPoint(55, 5));  // thumb centre at 55 -> x 50
  EXPECT_EQ(s->GetPos(), 250);
  EXPECT_EQ(moving.count(), 1);
  ASSERT_EQ(moved.count(), 1);
  EXPECT_EQ(moved.takeFirst().at(0).toInt(), 1088);
  moving.clear();

  // A drag: moving per move, moved once at the end; the program cannot
  // move the thumb out of the user's hand meanwhile.
  QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, QPoint(55, 5));
  EXPECT_TRUE(s->Dragging());
  for (int x : {80, 120, 160}) QTest::mouseMove(s, QPoint(x, 5));
  EXPECT_EQ(s->GetPos(), 5 * (160 - 5));
  s->SetPos(0);
  EXPECT_EQ(s->GetPos(), 775);
  EXPECT_EQ(moved.count(), 0);
  EXPECT_EQ(moving.count(), 4);  // the press and three moves
  QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, QPoint(160, 5));
  EXPECT_FALSE(s->Dragging());
  EXPECT_EQ(moved.count(), 1);

  // Disabled: the mouse does nothing.
  s->setEnabled(false);
  moving.clear();
  moved.clear();
  QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
  EXPECT_EQ(s->GetPos(), 775);
  EXPECT_EQ(moving.count() + moved.count(), 0);

  // An empty range never divides by zero.
  s->SetRange(0, 0);
  EXPECT_EQ(s->SetPos(3), 0);
}

TEST(TextProgressBarControl, PercentTextAndColours) {
  TextProgressBar bar;
  struct Case {
    int min, max, pos;
    const char* text;
  } cases[] = {{0, 100, 0, "0%"},     {0, 100, 37, "37%"},   {0, 100, 100, "100%"}, {0, 100, 250, "100%"},
               {0, 100, -5, "0%"},    {50, 150, 100, "50%"}, {0, 3, 2, "66%"},      {7, 7, 7, "0%"}};
  for (const auto& c : cases) {
    bar.SetRange(c.min, c.max);
    bar.SetPos(c.pos);
    EXPECT_EQ(bar.Text().toStdString(), c.text) << c.min << ".." << c.max << " at " << c.pos;
  }
  bar.SetRange(0, 100);
  bar.SetPos(30);
  bar.SetColours(QColor(22, 27, 63), Qt::white, Qt::black, Qt::white);
  bar.resize(200, 20);
  const QImage img = bar.grab().toImage();
  EXPECT_EQ(img.pixelColor(5, 2), QColor(22, 27, 63)) << "the bar";
  EXPECT_EQ(img.pixelColor(190, 2), QColor(Qt::white)) << "the rest";
  // The text sits in the middle, in the text colour off the bar.
  bool dark = false;
  for (int x = 80; x < 120 && !dark; ++x)
    for (int y = 4; y < 16 && !dark; ++y) dark = img.pixelColor(x, y).lightness() < 100;
  EXPECT_TRUE(dark);
}

TEST(TransStaticControl, ShowsTextOverItsParent) {
  QWidget parent;
  parent.resize(120, 30);
  parent.setAutoFillBackground(true);
  QPalette pal;
  pal.setColor(QPalette::Window, QColor(200, 0, 0));
  parent.setPalette(pal);
  auto* label = new TransStatic(&parent);
  label->setGeometry(0, 0, 120, 30);
  label->SetText("N 25.123");
  label->SetTextColour(Qt::white);
  EXPECT_EQ(label->Text(), "N 25.123");
  const QImage img = parent.grab().toImage();
  EXPECT_EQ(img.pixelColor(118, 2), QColor(200, 0, 0)) << "the parent shows through";
  bool white = false;
  for (int x = 0; x < 60 && !white; ++x)
    for (int y = 5; y < 25 && !white; ++y) white = img.pixelColor(x, y).lightness() > 200;
  EXPECT_TRUE(white) << "the text is drawn";
}

TEST(SplashWindow, FramelessOnTopAndCentred) {
  Splash splash;
  splash.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
  EXPECT_TRUE(splash.isWindow());
  EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(splash.size(), QSize(320, 160));
  const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
  EXPECT_LE((splash.geometry().center() - centre).manhattanLength(), 2);
  const QImage img = splash.grab().toImage();
  EXPECT_GT(img.pixelColor(160, 80).alpha(), 0) << "its picture is drawn";
  splash.Hide();
  EXPECT_FALSE(splash.isVisible());
}
