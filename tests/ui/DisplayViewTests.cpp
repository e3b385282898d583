// The video view: pictures presented from another thread, placed and scaled
// into the client area, the newest one winning; full screen and back.
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DisplayView.h"

using namespace zm;

namespace {

// A picture in the engine's layout: 32 bits a pixel, red in the low byte.
struct Picture {
  int w, h;
  std::vector<uint32_t> px;
  Picture(int w, int h, uint32_t fill = 0) : w(w), h(h), px(size_t(w) * h, fill) {}
  static uint32_t Rgb(int r, int g, int b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16; }
  void Fill(int x0, int y0, int x1, int y1, uint32_t c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) px[size_t(y) * w + x] = c;
  }
  SurfacePicture View() const { return {reinterpret_cast<const uint8_t*>(px.data()), w, h, w * 4}; }
};

QColor At(const QImage& img, int x, int y) { return img.pixelColor(x, y); }

// A shown view inside a parent window, as in the main window.
struct Shown {
  QWidget parent;
  DisplayView* view;
  explicit Shown(QRect at = QRect(10, 20, 40, 20)) {
    parent.resize(200, 150);
    view = new DisplayView(&parent);
    view->setGeometry(at);
    parent.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&parent));
  }
};

}  // namespace

TEST(DisplayViewPicture, PlacesAndScalesTheSourcePartWithBlackAround) {
  Shown s;
  DisplayView& v = *s.view;
  // Four quadrants: red, green / blue, white; a grey border column that the
  // source part leaves out.
  Picture pic(5, 2, Picture::Rgb(128, 128, 128));
  pic.Fill(0, 0, 2, 1, Picture::Rgb(255, 0, 0));
  pic.Fill(2, 0, 4, 1, Picture::Rgb(0, 255, 0));
  pic.Fill(0, 1, 2, 2, Picture::Rgb(0, 0, 255));
  pic.Fill(2, 1, 4, 2, Picture::Rgb(255, 255, 255));
  ASSERT_TRUE(v.Present(pic.View(), SurfaceRect{0, 0, 4, 2}, SurfaceRect{10, 4, 30, 16}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return v.Painted() == 1; }, 3000));
  // The geometry the engine reads is kept for other threads, fresh by
  // the time a picture has been shown.
  const SurfaceRect cr = std::async(std::launch::async, [&] { return v.ClientRect(); }).get();
  EXPECT_EQ(cr.Width(), 40);
  EXPECT_EQ(cr.Height(), 20);
  const QPoint g = v.mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(cr.left, g.x());
  EXPECT_EQ(cr.top, g.y());
  EXPECT_EQ(v.ScreenSize().width, v.screen()->size().width());

  const QImage img = v.Shown();
  ASSERT_EQ(img.size(), QSize(40, 20));
  struct Case {
    int x, y;
    QColor want;
  } cases[] = {
      {12, 6, Qt::red},   {27, 6, Qt::green},  {12, 14, Qt::blue}, {27, 14, Qt::white},  // the quadrants, stretched
      {10, 4, Qt::red},   {29, 15, Qt::white},                                           // its corners
      {9, 10, Qt::black}, {30, 10, Qt::black}, {20, 3, Qt::black}, {20, 16, Qt::black},  // just outside
      {0, 0, Qt::black},  {39, 19, Qt::black},
  };
  for (const auto& c : cases) EXPECT_EQ(At(img, c.x, c.y), c.want) << c.x << "," << c.y;
  EXPECT_EQ(v.grab().toImage().pixelColor(27, 14), QColor(Qt::white)) << "the widget paints what Shown() says";

  // A source reaching past the picture reads only the picture: the right
  // half of the destination stays black.
  Picture small(2, 2, Picture::Rgb(0, 255, 0));
  ASSERT_TRUE(v.Present(small.View(), SurfaceRect{0, 0, 4, 2}, SurfaceRect{0, 0, 40, 20}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return At(v.Shown(), 5, 10) == QColor(Qt::green); }, 3000));
  EXPECT_EQ(At(v.Shown(), 30, 10), QColor(Qt::black));

  // Nothing to show is refused.
  EXPECT_FALSE(v.Present(SurfacePicture{}, SurfaceRect{0, 0, 4, 2}, SurfaceRect{0, 0, 40, 20}));
  EXPECT_FALSE(v.Present(pic.View(), SurfaceRect{10, 10, 20, 20}, SurfaceRect{0, 0, 40, 20}));

  v.Clear();
  ASSERT_TRUE(QTest::qWaitFor([&] { return v.Shown().isNull(); }, 3000));
  EXPECT_EQ(v.grab().toImage().pixelColor(20, 10), QColor(Qt::black));
}

TEST(DisplayViewPicture, ABusyUiThreadGetsOneRepaintAndTheNewestPicture) {
  Shown s;
  DisplayView& v = *s.view;
  // Count the repaint requests that reach the view.
  struct Counter : QObject {
    int calls = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::MetaCall) ++calls;
      return false;
    }
  } counter;
  v.installEventFilter(&counter);
  // The UI thread does not run its loop while 200 pictures arrive.
  std::thread presenter([&] {
    for (int i = 0; i < 200; ++i) {
      Picture p(8, 8, Picture::Rgb(i, 255 - i, 7));
      v.Present(p.View(), SurfaceRect{0, 0, 8, 8}, SurfaceRect{0, 0, 40, 20});
    }
  });
  presenter.join();
  EXPECT_EQ(v.Presented(), 200u);
  QCoreApplication::sendPostedEvents(&v);
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.calls, 1) << "one queued repaint, however many pictures came";
  EXPECT_EQ(v.Painted(), 1u);
  EXPECT_EQ(At(v.Shown(), 20, 10), QColor(199, 56, 7)) << "the last picture presented is shown";
}

TEST(DisplayViewPicture, PresentingFlatOutWhileTheUiRunsShowsTheLastPicture) {
  Shown s(QRect(0, 0, 160, 90));
  DisplayView& v = *s.view;
  std::atomic<bool> stop{false};
  std::atomic<int> last{-1};
  std::thread presenter([&] {
    Picture p(64, 36);
    for (int i = 0; !stop; ++i) {
      p.Fill(0, 0, 64, 36, Picture::Rgb(i % 251, (i / 251) % 251, 99));
      v.Present(p.View(), SurfaceRect{0, 0, 64, 36}, SurfaceRect{0, 0, 160, 90});
      last = i;
    }
  });
  QTest::qWait(1000);
  stop = true;
  presenter.join();
  // Whatever was queued is painted; then the view shows the final picture.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const int i = last;
        return At(v.Shown(), 80, 45) == QColor(i % 251, (i / 251) % 251, 99);
      },
      3000));
  EXPECT_GT(v.Presented(), 100u);
  EXPECT_GE(v.Painted(), 1u);
  EXPECT_LE(v.Painted(), v.Presented());
}

TEST(DisplayViewPicture, APictureInTheViewsOrderIsCopiedIntoPicturesThatAreReused) {
  if (QSysInfo::ByteOrder != QSysInfo::LittleEndian) GTEST_SKIP() << "blue first is the native order on little-endian hosts";
  Shown s(QRect(0, 0, 64, 36));
  DisplayView& v = *s.view;
  ASSERT_EQ(v.PreferredOrder(), PixelOrder::kBgrx);
  // Blue first in memory: native 0xffRRGGBB words.
  const auto argb = [](int r, int g, int b) { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); };
  Picture pic(64, 36, argb(10, 20, 30));
  pic.Fill(0, 0, 8, 8, argb(255, 0, 0));
  SurfacePicture view = pic.View();
  view.order = PixelOrder::kBgrx;
  // One to one, reaching past the client area's right and bottom edges.
  ASSERT_TRUE(v.Present(view, SurfaceRect{0, 0, 64, 36}, SurfaceRect{10, 5, 74, 41}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return v.Painted() == 1; }, 3000));
  struct Case {
    int x, y;
    QColor want;
  } cases[] = {
      {10, 5, Qt::red}, {17, 12, Qt::red}, {18, 12, QColor(10, 20, 30)}, {63, 35, QColor(10, 20, 30)},
      {9, 20, Qt::black}, {30, 4, Qt::black},
  };
  for (const auto& c : cases) EXPECT_EQ(At(v.Shown(), c.x, c.y), c.want) << c.x << "," << c.y;
  EXPECT_EQ(v.grab().toImage().pixelColor(12, 7), QColor(Qt::red)) << "the widget paints what Shown() says";

  // Picture after picture, each painted: the view draws into the few
  // pictures it has (each new QImage has a serial number of its own) and
  // always shows the last one.
  std::set<qint64> pictures;
  for (int i = 1; i <= 30; ++i) {
    Picture p(64, 36, argb(i * 8, 255 - i * 8, 7));
    SurfacePicture pv = p.View();
    pv.order = PixelOrder::kBgrx;
    ASSERT_TRUE(v.Present(pv, SurfaceRect{0, 0, 64, 36}, SurfaceRect{0, 0, 64, 36}));
    const uint64_t painted = v.Painted();
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.Painted() > painted; }, 3000));
    EXPECT_EQ(At(v.Shown(), 40, 20), QColor(i * 8, 255 - i * 8, 7)) << i;
    pictures.insert(v.Shown().cacheKey() >> 32);
  }
  EXPECT_LE(pictures.size(), 3u) << "a new picture for every frame";

  // A picture red first is still taken, converted.
  Picture red(4, 4, Picture::Rgb(0, 0, 255));
  ASSERT_TRUE(v.Present(red.View(), SurfaceRect{0, 0, 4, 4}, SurfaceRect{0, 0, 64, 36}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return At(v.Shown(), 30, 20) == QColor(Qt::blue); }, 3000));
}

TEST(DisplayViewFullScreen, DoubleClickCoversTheScreenAndEscapeOrDoubleClickPutsItBack) {
  Shown s(QRect(10, 20, 160, 90));
  DisplayView& v = *s.view;
  QSignalSpy spy(&v, &DisplayView::fullScreenChanged);
  const QRect screen = v.screen()->geometry();

  for (const bool byEscape : {true, false}) {
    SCOPED_TRACE(byEscape ? "back by Escape" : "back by double click");
    QTest::mouseDClick(&v, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    ASSERT_TRUE(v.IsFullScreen());
    EXPECT_TRUE(v.isWindow());
    EXPECT_EQ(v.parentWidget(), nullptr);
    EXPECT_TRUE(v.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(v.geometry(), screen);
    EXPECT_TRUE(v.isVisible());
    EXPECT_EQ(v.ClientRect().Width(), screen.width()) << "the engine sees the new size";
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.takeFirst().at(0).toBool());

    if (byEscape)
      QTest::keyClick(&v, Qt::Key_Escape);
    else
      QTest::mouseDClick(&v, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    ASSERT_FALSE(v.IsFullScreen());
    EXPECT_EQ(v.parentWidget(), &s.parent);
    EXPECT_FALSE(v.isWindow());
    EXPECT_EQ(v.geometry(), QRect(10, 20, 160, 90));
    EXPECT_TRUE(v.isVisible());
    EXPECT_EQ(v.ClientRect().Width(), 160);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_FALSE(spy.takeFirst().at(0).toBool());
  }
  // Escape in the window does nothing to a view that is not full screen.
  QTest::keyClick(&v, Qt::Key_Escape);
  EXPECT_EQ(spy.count(), 0);
}

TEST(DisplayViewFullScreen, AWindowClosedMeanwhileTakesItsFullScreenViewAlong) {
  auto* parent = new QWidget;
  parent->resize(200, 150);
  QPointer<DisplayView> v = new DisplayView(parent);
  parent->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(parent));
  v->EnterFullScreen();
  ASSERT_EQ(v->parentWidget(), nullptr);
  delete parent;
  EXPECT_TRUE(v.isNull()) << "no orphan window left on the screen";
}
