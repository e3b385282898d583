// The G-sensor graph: its rules as tables, the widget's picture offscreen,
// and the demo card's hard-brake recording drawn through the real window.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "GSensorView.h"
#include "UiTestSupport.h"

namespace zm {
namespace {

using namespace gsensor;

// --- rules ------------------------------------------------------------------

TEST(GSensorRules, PixelOffsetIsValueBy56WithinEighteen) {
  const struct {
    int value, offset;
  } cases[] = {{0, 0},      {55, 0},    {-55, 0},   {56, 1},    {-56, -1},  {504, 9},
               {1007, 17},  {1008, 18}, {-1008, -18}, {1024, 18}, {-1024, -18}, {32767, 18},
               {-32768, -18}};
  for (const auto& c : cases) EXPECT_EQ(PixelOffset(c.value), c.offset) << c.value;
}

TEST(GSensorRules, ScaleFitsTheRecordingOrScrollsAtThreePixels) {
  const struct {
    int width;
    size_t samples;
    double scale, step;
    bool fits;
  } cases[] = {
      {1280, 100, 12.8, 12.8, true},       {1280, 1000, 1.28, 3.0, false},   {1280, 426, 1280.0 / 426, 1280.0 / 426, true},
      {1280, 427, 1280.0 / 427, 3.0, false}, {1280, 0, kNoScale, kNoScale, true}, {848, 9000, 848.0 / 9000, 3.0, false},
  };
  for (const auto& c : cases) {
    const double scale = ScaleOf(c.width, c.samples);
    EXPECT_DOUBLE_EQ(scale, c.scale) << c.samples;
    EXPECT_EQ(Fits(scale), c.fits) << c.samples;
    EXPECT_DOUBLE_EQ(StepOf(scale), c.step) << c.samples;
  }
  // Where samples are drawn: from x = 0 when the whole recording fits, from
  // the cursor when it scrolls.
  EXPECT_DOUBLE_EQ(XOfSample(10, 12.8, 700, 3), 128.0);
  EXPECT_DOUBLE_EQ(XOfSample(505, 1.28, 640, 500), 655.0);
  EXPECT_DOUBLE_EQ(XOfSample(498, 1.28, 640, 500), 634.0);
  // The baseline moves up while the view size is 0.
  EXPECT_EQ(BaselineOf(54, 5), 34);
  EXPECT_EQ(BaselineOf(54, 0), 22);
}

TEST(GSensorRules, ScrollRangeStopsSixPixelsBeforeTheEdgeAndAtSeven) {
  const struct {
    size_t samples;
    int width, cursorX;
    size_t cursor, first, last;
  } cases[] = {
      {1000, 1280, 640, 500, 289, 711},  // (640 - 7) / 3 left, (1280 - 6 - 640) / 3 right
      {1000, 1280, 640, 5, 0, 216},      // few samples before the cursor
      {1000, 1280, 640, 990, 779, 999},  // few after it
      {1000, 1280, 100, 0, 0, 391},
      {3000, 848, 424, 1500, 1361, 1639},
      {1000, 1280, 6, 500, 500, 922},    // the cursor left of 7: nothing before it
      {1000, 1280, 1276, 500, 77, 499},  // the cursor right of the edge: nothing after it
  };
  for (const auto& c : cases) {
    size_t first = 0, last = 0;
    ScrollRange(c.samples, c.width, c.cursorX, c.cursor, &first, &last);
    EXPECT_EQ(first, c.first) << c.cursorX << " " << c.cursor;
    EXPECT_EQ(last, c.last) << c.cursorX << " " << c.cursor;
  }
  size_t first = 0, last = 0;
  ScrollRange(0, 1280, 640, 0, &first, &last);
  EXPECT_GT(first, last);
}

TEST(GSensorRules, ValueTextsAreSignAndGOfOffsetByNine) {
  const struct {
    int offset;
    const char *sign, *value;
  } cases[] = {{0, "+", "0.000G"},   {9, "+", "1.000G"},  {-9, "-", "1.000G"},
               {-4, "-", "0.444G"},  {18, "+", "2.000G"}, {-18, "-", "2.000G"}, {1, "+", "0.111G"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ValueSign(c.offset), QString::fromLatin1(c.sign)) << c.offset;
    EXPECT_EQ(ValueText(c.offset), QString::fromLatin1(c.value)) << c.offset;
  }
}

std::vector<GSensorPoint> Times(std::initializer_list<int> times) {
  std::vector<GSensorPoint> out;
  for (int t : times) out.push_back({static_cast<uint16_t>(t), 0, 0, 0});
  return out;
}

TEST(GSensorRules, CursorSampleIsTheOneWhoseSpanHoldsThePosition) {
  const auto every3 = Times({0, 3, 6, 9, 12});
  const auto late = Times({3, 6, 9});
  const auto twice = Times({0, 3, 3, 6});
  const struct {
    const std::vector<GSensorPoint>* samples;
    size_t current;
    int position;
    size_t expected;
  } cases[] = {
      {&every3, 0, 0, 0},   {&every3, 0, 2, 0},  {&every3, 0, 3, 1},  {&every3, 1, 7, 2},
      {&every3, 2, 100, 4}, {&every3, 4, 12, 4},
      {&every3, 4, 4, 1},   // before the current sample's span: searched again from the start
      {&every3, 3, 0, 0},
      {&every3, 99, 7, 2},  // a current index past the end (samples replaced)
      {&late, 0, 1, 0},     // before the first sample's time
      {&late, 2, 1, 0},
      {&twice, 0, 3, 2},    // two samples in one frame: the later one
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindCursorSample(*c.samples, c.current, c.position), c.expected)
        << "current " << c.current << " position " << c.position;
  EXPECT_EQ(FindCursorSample({}, 3, 10), 0u);
}

TEST(GSensorRules, TooltipNamesTheMouseAndTheSampleUnderIt) {
  EXPECT_EQ(TooltipText(5, 7, nullptr), QStringLiteral("(5,7)"));
  const GSensorPoint p{30, 8, -4, 2};
  EXPECT_EQ(TooltipText(130, 20, &p), QStringLiteral("(130,20)\nX: 2.00  Y: -1.00  Z: 0.50"));
  // The sample under the mouse is the one drawn there.
  const struct {
    int x;
    size_t samples;
    double scale;
    int cursorX;
    size_t cursor;
    long expected;
  } cases[] = {
      {130, 100, 12.8, 0, 0, 10}, {127, 100, 12.8, 0, 0, 9},     {1279, 100, 12.8, 0, 0, 99},
      {640, 1000, 1.28, 640, 500, 500}, {643, 1000, 1.28, 640, 500, 501}, {637, 1000, 1.28, 640, 500, 499},
      {50, 1000, 1.28, 640, 5, -1},   // left of the first sample
      {1200, 1000, 1.28, 640, 990, -1},  // right of the last
      {10, 0, kNoScale, 0, 0, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SampleAtX(c.x, c.samples, c.scale, c.cursorX, c.cursor), c.expected) << c.x;
}

TEST(GSensorRules, SamplesAreReadLittleEndianAndATailIsIgnored) {
  const uint8_t block[] = {0x2c, 0x01, 0xf0, 0x03, 0x10, 0xfc, 0x38, 0x00,  // 300: 1008, -1008, 56
                           0x01, 0x00, 0x00, 0x80, 0xff, 0x7f, 0xc8, 0xff,  // 1: -32768, 32767, -56
                           0x07, 0x00, 0x01, 0x02, 0x03};                   // a short tail
  const auto s = ConvertSamples(block, sizeof block);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].time, 300);
  EXPECT_EQ(s[0].x, 18);
  EXPECT_EQ(s[0].y, -18);
  EXPECT_EQ(s[0].z, 1);
  EXPECT_EQ(s[1].time, 1);
  EXPECT_EQ(s[1].x, -18);
  EXPECT_EQ(s[1].y, 18);
  EXPECT_EQ(s[1].z, -1);
  EXPECT_TRUE(ConvertSamples(nullptr, 16).empty());
}

// --- the widget ---------------------------------------------------------------

struct Block {
  uint8_t header[7] = {};
  std::vector<uint8_t> data;
};

// `n` samples every third frame; the axes from `axes(i)`.
Block MakeBlock(size_t n, const std::function<std::array<int, 3>(size_t)>& axes) {
  Block b;
  for (size_t i = 0; i < n; ++i) {
    const auto a = axes(i);
    const int values[4] = {static_cast<int>(i * 3), a[0], a[1], a[2]};
    for (int v : values) {
      b.data.push_back(static_cast<uint8_t>(v & 0xff));
      b.data.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
    }
  }
  const uint32_t bytes = static_cast<uint32_t>(b.data.size());
  for (int k = 0; k < 4; ++k) b.header[k] = static_cast<uint8_t>(bytes >> (8 * k));
  b.header[4] = b.header[5] = b.header[6] = 4;
  return b;
}

void Load(GSensorView& v, const Block& b) {
  v.SetHeader(b.header);
  v.SetData(b.data.data(), b.data.size());
  v.Reset();
}

enum Trace { kRed, kGreen, kBlue };

bool IsTrace(QRgb c, Trace t) {
  const int r = qRed(c), g = qGreen(c), b = qBlue(c);
  switch (t) {
    case kRed: return r >= 200 && g < 120 && b < 120;
    case kGreen: return g >= 200 && r < 120 && b < 120;
    default: return b >= 200 && r >= 100 && r < 200 && g >= 100 && g < 200;
  }
}

// Trace pixels of colour `t` below the value row in columns [x0, x1).
int CountTrace(const QImage& img, Trace t, int x0, int x1) {
  int n = 0;
  for (int y = kValueRowHeight; y < img.height(); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, img.width()); ++x) n += IsTrace(img.pixel(x, y), t);
  return n;
}

bool IsCursor(QRgb c) { return c == CursorColour().rgb(); }

// Cursor-coloured pixels of column x between the value row and y = 50.
int CursorPixels(const QImage& img, int x) {
  int n = 0;
  for (int y = kValueRowHeight; y <= 50; ++y) n += IsCursor(img.pixel(x, y));
  return n;
}

class GSensorViewWidget : public ::testing::Test {
 protected:
  void SetUp() override {
    m_view.resize(1280, 54);
    m_view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_view));
  }
  QImage Grabbed() { return m_view.grab().toImage().convertToFormat(QImage::Format_RGB32); }

  GSensorView m_view;
};

// X at +1 G, Y at -1 G, Z at +2 G with a wobble, 100 samples.
Block Steady() {
  return MakeBlock(100, [](size_t i) {
    const int w = i % 2 ? 60 : 0;
    return std::array<int, 3>{504 + w, -504 - w, 1008};
  });
}

TEST_F(GSensorViewWidget, DrawsThreeTracesRightOfTheMarginAndTheValuesAtTheCursor) {
  const Block b = Steady();
  m_view.SetHeader(b.header);
  m_view.SetData(b.data.data(), b.data.size());
  // Nothing is shown before the graph is reset.
  EXPECT_EQ(m_view.Samples(), 0u);
  m_view.Reset();
  ASSERT_EQ(m_view.Samples(), 100u);
  EXPECT_DOUBLE_EQ(m_view.Scale(), 12.8);

  const QImage img = Grabbed();
  ASSERT_EQ(img.size(), QSize(1280, 54));
  for (Trace t : {kRed, kGreen, kBlue}) {
    EXPECT_GT(CountTrace(img, t, kLeftMargin, 1280), 1000) << t;
    EXPECT_EQ(CountTrace(img, t, 0, kLeftMargin), 0) << t;
  }
  // Each trace lies at its level: baseline 34 minus the offset.
  for (int x : {100, 640, 1200}) {
    EXPECT_TRUE(IsTrace(img.pixel(x, 34 - 9), kRed) || IsTrace(img.pixel(x, 34 - 10), kRed)) << x;
    EXPECT_TRUE(IsTrace(img.pixel(x, 34 + 9), kGreen) || IsTrace(img.pixel(x, 34 + 10), kGreen)) << x;
    EXPECT_TRUE(IsTrace(img.pixel(x, 34 - 18), kBlue)) << x;
  }
  // The widget shows the memory picture as it is.
  EXPECT_EQ(m_view.Picture(), img);

  // The cursor between the frames of samples 51 and 52 (odd samples wobble
  // by a pixel), then back on sample 50.
  m_view.SetCursor(640, 154);
  EXPECT_EQ(m_view.CursorSample(), 51u);
  EXPECT_EQ(m_view.ValueTextOf(0), QStringLiteral("+1.111G"));
  EXPECT_EQ(m_view.ValueTextOf(1), QStringLiteral("-1.111G"));
  EXPECT_EQ(m_view.ValueTextOf(2), QStringLiteral("+2.000G"));
  m_view.SetCursor(640, 150);
  EXPECT_EQ(m_view.CursorSample(), 50u);
  EXPECT_EQ(m_view.ValueTextOf(0), QStringLiteral("+1.000G"));
  EXPECT_EQ(m_view.ValueTextOf(1), QStringLiteral("-1.000G"));
}

TEST_F(GSensorViewWidget, CursorLineFollowsSetCursor) {
  Load(m_view, Steady());
  m_view.SetCursor(300, 60);
  QImage img = Grabbed();
  EXPECT_GE(CursorPixels(img, 300), 30);
  EXPECT_EQ(CursorPixels(img, 500), 0);

  m_view.SetCursor(500, 90);
  img = Grabbed();
  EXPECT_EQ(CursorPixels(img, 300), 0);
  EXPECT_GE(CursorPixels(img, 500), 30);
  // The trace under the old cursor is back.
  EXPECT_TRUE(IsTrace(img.pixel(300, 34 - 18), kBlue));

  // Not at or left of the margin.
  m_view.SetCursor(15, 0);
  img = Grabbed();
  for (int x = 0; x <= kLeftMargin; ++x) EXPECT_EQ(CursorPixels(img, x), 0) << x;
}

TEST_F(GSensorViewWidget, ViewSizeZeroLiftsTheBaselineByTwelve) {
  Load(m_view, Steady());
  const int x = 640;
  // Y lies 9 or 10 pixels below the baseline: 34 in every view size but 0,
  // 22 in 0.
  const auto greenAt = [&](const QImage& img, int baseline) {
    return IsTrace(img.pixel(x, baseline + 9), kGreen) || IsTrace(img.pixel(x, baseline + 10), kGreen);
  };
  QImage img = Grabbed();
  EXPECT_TRUE(greenAt(img, 34));
  EXPECT_FALSE(greenAt(img, 22));
  m_view.SetViewSize(0);
  img = Grabbed();
  EXPECT_TRUE(greenAt(img, 22));
  EXPECT_FALSE(greenAt(img, 34));
}

TEST_F(GSensorViewWidget, EmptyHeaderClearsTheGraphAndTheValues) {
  Load(m_view, Steady());
  m_view.SetCursor(400, 60);
  ASSERT_NE(m_view.ValueTextOf(2), QStringLiteral("+0.000G"));

  uint8_t empty[7] = {0, 0, 0, 0, 4, 4, 4};
  m_view.SetHeader(empty);
  EXPECT_EQ(m_view.Samples(), 0u);
  EXPECT_EQ(m_view.Scale(), kNoScale);
  for (int a = 0; a < 3; ++a) EXPECT_EQ(m_view.ValueTextOf(a), QStringLiteral("+0.000G")) << a;
  const QImage img = Grabbed();
  for (Trace t : {kRed, kGreen, kBlue}) EXPECT_EQ(CountTrace(img, t, 0, 1280), 0) << t;
  EXPECT_EQ(CursorPixels(img, 400), 0);
  // The value row still reads X, Y and Z in their colours.
  int red = 0;
  for (int y = 0; y < kValueRowHeight; ++y)
    for (int x = 20; x < 100; ++x) red += qRed(img.pixel(x, y)) > 150 && qGreen(img.pixel(x, y)) < 100;
  EXPECT_GT(red, 10);
}

TEST_F(GSensorViewWidget, SampleCountIsTheHeadersAndNeverMoreThanTheBlockHolds) {
  const Block b = Steady();
  // The header announces 10 samples, the block holds 100.
  Block shortHeader = b;
  shortHeader.header[0] = 80;
  shortHeader.header[1] = 0;
  Load(m_view, shortHeader);
  EXPECT_EQ(m_view.Samples(), 10u);
  // The header announces 100, the block holds 50.
  m_view.SetHeader(b.header);
  m_view.SetData(b.data.data(), b.data.size() / 2);
  m_view.Reset();
  EXPECT_EQ(m_view.Samples(), 50u);
  EXPECT_DOUBLE_EQ(m_view.Scale(), 1280.0 / 50);
  // A header whose block never comes (the engine could not copy it): the
  // samples of the recording before are not drawn as its own.
  m_view.SetHeader(b.header);
  m_view.Reset();
  EXPECT_EQ(m_view.Samples(), 0u);
  EXPECT_EQ(m_view.ValueTextOf(0), QStringLiteral("+0.000G"));
}

TEST_F(GSensorViewWidget, LongRecordingScrollsAroundTheCursorWithAllSamplesKept) {
  // 9000 samples: more than a fixed table of 8500 would hold.
  Load(m_view, MakeBlock(9000, [](size_t i) {
    const int v = static_cast<int>(600 * std::sin(static_cast<double>(i) / 20));
    return std::array<int, 3>{v, -v, 504};
  }));
  ASSERT_EQ(m_view.Samples(), 9000u);
  EXPECT_FALSE(Fits(m_view.Scale()));

  // At the start the cursor is the first sample: nothing left of it.
  m_view.SetCursor(400, 0);
  QImage img = Grabbed();
  EXPECT_EQ(CountTrace(img, kBlue, 0, 400), 0);
  EXPECT_GT(CountTrace(img, kBlue, 401, 1280), 500);
  EXPECT_EQ(CountTrace(img, kBlue, 1280 - 5, 1280), 0);

  // Near the end (sample 8900 at x 400): samples on both sides, and the
  // last one is held for a step right of it.
  m_view.SetCursor(400, 8900 * 3);
  EXPECT_EQ(m_view.CursorSample(), 8900u);
  img = Grabbed();
  EXPECT_GT(CountTrace(img, kBlue, kLeftMargin, 400), 300);
  EXPECT_EQ(CountTrace(img, kBlue, 0, kLeftMargin), 0);
  const int end = 400 + 99 * 3;
  EXPECT_GT(CountTrace(img, kBlue, end, end + 3), 0);
  EXPECT_EQ(CountTrace(img, kBlue, end + 4, 1280), 0);
}

TEST_F(GSensorViewWidget, TooltipShowsTheSampleUnderTheMouseAndHidesAfterASecond) {
  // Before data, no tooltip.
  QTest::mouseMove(&m_view, QPoint(130, 30));
  EXPECT_TRUE(m_view.TooltipShown().isEmpty());

  Load(m_view, Steady());
  QTest::mouseMove(&m_view, QPoint(131, 31));
  // Sample 10 (at 128..140): X 504 -> 9 px, Y -9, Z 18.
  ASSERT_TRUE(test::WaitUntil([&] { return !m_view.TooltipShown().isEmpty(); }, 1000));
  EXPECT_EQ(m_view.TooltipShown(), QStringLiteral("(131,31)\nX: 2.25  Y: -2.25  Z: 4.50"));
  EXPECT_TRUE(test::WaitUntil([&] { return m_view.TooltipShown().isEmpty(); }, 3000));
}

TEST_F(GSensorViewWidget, DoubleClickAsksToDockAndClosingSaysSo) {
  QSignalSpy dock(&m_view, &GSensorView::dockToggleRequested);
  QSignalSpy closed(&m_view, &GSensorView::closed);
  QTest::mouseDClick(&m_view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 30));
  EXPECT_EQ(dock.count(), 1);
  EXPECT_EQ(closed.count(), 0);
  m_view.close();
  EXPECT_EQ(closed.count(), 1);
}

// --- the demo card -------------------------------------------------------------

class GSensorViewDemo : public test::MainWindowTest {};

TEST_F(GSensorViewDemo, HardBrakeRecordingDrawsItsThreeTraces) {
  MainWindow& w = OpenDemo();
  ASSERT_TRUE(w.SourceActive());
  // The sixth recording (15 s, 10 samples a second) brakes hard at 6 s.
  w.OnGridClick(6, 6);
  ASSERT_TRUE(test::WaitUntil([&] { return w.GSensorData().size() == 150 * 8; }, 5000))
      << w.GSensorData().size();

  GSensorView view;
  view.resize(1280, 54);
  view.show();
  view.SetHeader(w.GSensorHeader());
  view.SetData(w.GSensorData().data(), w.GSensorData().size());
  view.Reset();
  ASSERT_EQ(view.Samples(), 150u);

  // The brake: the strongest negative Y of the recording, past -0.5 G.
  const auto& s = view.ShownSamples();
  const auto brake = std::min_element(s.begin(), s.end(), [](auto& a, auto& b) { return a.y < b.y; });
  EXPECT_LE(brake->y, -5);
  view.SetCursor(640, brake->time);
  EXPECT_EQ(view.ValueTextOf(1), ValueSign(brake->y) + ValueText(brake->y));

  const QImage img = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (Trace t : {kRed, kGreen, kBlue}) {
    EXPECT_GT(CountTrace(img, t, kLeftMargin, 1280), 200) << t;
    EXPECT_EQ(CountTrace(img, t, 0, kLeftMargin), 0) << t;
  }
  // The dip is on the picture: green at the brake's level.
  const int dipY = BaselineOf(54, view.ViewSize()) - brake->y;
  int dip = 0;
  for (int x = kLeftMargin; x < 1280; ++x) dip += qGreen(img.pixel(x, dipY)) >= 200;
  EXPECT_GT(dip, 0);
}

}  // namespace
}  // namespace zm
