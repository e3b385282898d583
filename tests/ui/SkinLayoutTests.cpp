// The main window's layout pass: sizes and places for every view size mode,
// screen and docking state, without any widget.
#include <QRect>
#include <QSize>
#include <vector>

#include <gtest/gtest.h>

#include "SkinLayout.h"

namespace zm {
namespace {

// Lays out one window from scratch, with neither map nor G-sensor. The other inputs keep their
// defaults. Tests that need those, or several passes on one layout, fill a LayoutInput themselves.
LayoutResult Layout(int mode, bool list = true, bool grid = true, QSize screen = {1920, 1080}) {
  SkinLayout layout;
  layout.SetScreen(screen);
  LayoutInput in;
  in.viewSize = mode;
  in.listUsed = list;
  in.gridUsed = grid;
  return layout.Relayout(in);
}

TEST(SkinLayoutTable, ScreenSizeRule) {
  // Only exactly 1024 x 768 counts as small. The body height goes by the screen's height: 768
  // gives 736, 32 less; 600 and 767 both give 568, which is 600 less 32; 800 and more give 752,
  // and so does 480, below the lowest step.
  const struct {
    QSize screen;
    bool small;
    int bodyHeight;
  } cases[] = {
      {{1024, 768}, true, 736},  {{1280, 768}, false, 736}, {{800, 600}, false, 568},
      {{1366, 767}, false, 568}, {{1280, 800}, false, 752}, {{1920, 1080}, false, 752},
      {{640, 480}, false, 752},
  };
  for (const auto& c : cases) {
    SkinLayout layout;
    layout.SetScreen(c.screen);
    EXPECT_EQ(layout.SmallScreen(), c.small) << c.screen.width() << "x" << c.screen.height();
    EXPECT_EQ(layout.BodyHeight(), c.bodyHeight) << c.screen.width() << "x" << c.screen.height();
    EXPECT_EQ(layout.Relayout(LayoutInput{}).smallScreen, c.small);
  }
  // A later screen that is not the small one clears the flag again.
  SkinLayout layout;
  layout.SetScreen({1024, 768});
  layout.SetScreen({1280, 1024});
  EXPECT_FALSE(layout.SmallScreen());
}

TEST(SkinLayoutTable, ViewAndBodyOfEveryMode) {
  // With the list the body is 265 higher than the view (240 gives 505, 480 gives 745), without it
  // 95 higher (360 gives 455). Mode 5 without the list is the exception with 263 more. The width
  // is mostly the view plus 296, but mode 1 with the list has 300 more, mode 5 without it 308, and
  // mode 1 without list and grid 4.
  const struct {
    int mode;
    bool list, grid;
    QRect view;
    QSize body;
  } cases[] = {
      {0, true, true, {0, 36, 1280, 720}, {1280, 815}},
      {1, true, true, {8, 38, 848, 480}, {1148, 745}},
      {2, true, true, {8, 38, 640, 360}, {936, 625}},
      {3, true, true, {8, 38, 1280, 480}, {1576, 745}},
      {4, true, true, {8, 38, 848, 320}, {1144, 585}},
      {5, true, true, {8, 38, 640, 240}, {936, 505}},
      // Without the list the view moves to (1, 36).
      {1, false, true, {1, 36, 848, 480}, {1144, 575}},
      {1, false, false, {1, 36, 848, 480}, {852, 575}},
      {2, false, true, {1, 36, 640, 360}, {936, 455}},
      {5, false, true, {1, 36, 640, 240}, {948, 503}},
      // Mode 0 never shows the list.
      {0, false, false, {0, 36, 1280, 720}, {1280, 815}},
  };
  for (const auto& c : cases) {
    const LayoutResult r = Layout(c.mode, c.list, c.grid);
    EXPECT_EQ(r.view, c.view) << "mode " << c.mode << " list " << c.list;
    EXPECT_EQ(r.body.size(), c.body) << "mode " << c.mode << " list " << c.list << " grid " << c.grid;
    EXPECT_EQ(r.listShown, c.list && c.mode != 0) << c.mode;
    EXPECT_EQ(r.gridShown, c.grid && c.mode != 0) << c.mode;
    // The view's size comes from the mode alone; list and grid move it but do not resize it.
    EXPECT_EQ(r.view.size(), ViewSizeOf(c.mode));
  }
}

TEST(SkinLayoutTable, PartsUnderTheView) {
  const LayoutResult r = Layout(5);
  // The view ends at 38 + 240 = 278. The progress bar lies over its last 20 lines, from 258, the
  // slider follows at 278 and the list at 278 + 11 = 289. Speaker and volume are measured from the
  // bottom of the body, 505, instead.
  EXPECT_EQ(r.progress, QRect(8, 258, 640, 20));
  EXPECT_EQ(r.slider, QRect(8, 278, 848, 11));  // the docked bar's width with the list
  EXPECT_EQ(r.list, QRect(8, 289, 640, 160));
  EXPECT_EQ(r.grid, QRect(648, 38, 280, 240));
  EXPECT_EQ(r.speaker, QRect(540, 505 - 26, 16, 16));
  EXPECT_EQ(r.volume, QRect(560, 505 - 25, 100, 13));
  const LayoutResult wide = Layout(0);
  EXPECT_EQ(wide.progress, QRect(0, 736, 1278, 20));
  EXPECT_EQ(wide.slider, QRect(0, 756, 1280, 11));
  // The pair of slider pictures goes with the view's width: modes 0 and 3 are 1280 wide, 1 and 4
  // are 848, 2 and 5 are 640.
  const struct {
    int mode, first, second;
  } pictures[] = {{0, 343, 346}, {3, 343, 346}, {1, 342, 345}, {4, 342, 345}, {2, 341, 344}, {5, 341, 344}};
  for (const auto& p : pictures) {
    const LayoutResult m = Layout(p.mode);
    EXPECT_EQ(m.sliderBitmaps[0], p.first) << p.mode;
    EXPECT_EQ(m.sliderBitmaps[1], p.second) << p.mode;
  }
  const LayoutResult bare = Layout(2, false, true);
  // Without the list the slider is as wide as the view. The grid starts where the view ends, at 1
  // + 640 = 641, and its 292 stop 3 short of the 936 wide body.
  EXPECT_EQ(bare.slider.width(), 640);
  EXPECT_EQ(bare.grid, QRect(641, 36, 292, 360));
}

TEST(SkinLayoutTable, ListColumnsShareTheRest) {
  int cols[5];
  SkinLayout::ListColumns(848, cols);
  // The five widths add up to 845, a little under the list's 848. At 640 wide, further down, each
  // column is 42 narrower: a change of width is shared equally, and the columns keep their
  // differences.
  EXPECT_EQ(std::vector<int>(cols, cols + 5), (std::vector<int>{153, 143, 223, 163, 163}));
  // A list 848 wide: modes 1 and 4 with the default skin.
  for (int mode : {1, 4}) {
    const LayoutResult r = Layout(mode);
    EXPECT_EQ(r.list.width(), 848);
    EXPECT_EQ(std::vector<int>(r.listColumns, r.listColumns + 5),
              (std::vector<int>{153, 143, 223, 163, 163}))
        << mode;
  }
  const LayoutResult r5 = Layout(5);
  EXPECT_EQ(std::vector<int>(r5.listColumns, r5.listColumns + 5),
            (std::vector<int>{111, 101, 181, 121, 121}));
}

TEST(SkinLayoutTable, ViewSizeToggle) {
  int tip = 0;
  // The toggle swaps modes 4 and 5, and any of the other four goes to 5. The tip follows the mode
  // that results: 32794 for 4, 32796 for 5.
  int mode = SkinLayout::ToggledViewSize(5, &tip);
  EXPECT_EQ(mode, 4);
  EXPECT_EQ(tip, 32794);
  mode = SkinLayout::ToggledViewSize(mode, &tip);
  EXPECT_EQ(mode, 5);
  EXPECT_EQ(tip, 32796);
  for (int other : {0, 1, 2, 3}) {
    EXPECT_EQ(SkinLayout::ToggledViewSize(other, &tip), 5);
    EXPECT_EQ(tip, 32796);
  }
  // A mode outside 0 to 5 gets the size of mode 5 on either side of the range.
  EXPECT_EQ(ViewSizeOf(-1), ViewSizeOf(5));
  EXPECT_EQ(ViewSizeOf(6), ViewSizeOf(5));
}

TEST(SkinLayoutDocking, DockedGsensorAddsItsBand) {
  const struct {
    int mode;
    bool list;
  } cases[] = {{0, true}, {1, true}, {1, false}, {2, false}, {4, true}, {5, true}};
  for (const auto& c : cases) {
    SkinLayout layout;
    layout.SetScreen({1920, 1080});
    LayoutInput in;
    in.viewSize = c.mode;
    in.listUsed = c.list;
    // One input goes through three passes, with the G-sensor absent, docked and then floating, so
    // each difference comes from that change alone.
    const LayoutResult plain = layout.Relayout(in);
    in.gsensorExists = true;
    const LayoutResult docked = layout.Relayout(in);
    EXPECT_TRUE(docked.gsensorDocked);
    EXPECT_EQ(docked.body.height(), plain.body.height() + 54) << c.mode;
    EXPECT_EQ(docked.slider.y(), plain.slider.y() + 54) << c.mode;
    // QRect::bottom() is the last line inside, so bottom() + 1 is the first one under the view. In
    // mode 5 with the list this gives (9, 278, 637, 54), and the slider moves from 278 to 332.
    EXPECT_EQ(docked.gsensor, QRect(plain.view.x() + 1, plain.view.bottom() + 1, plain.view.width() - 3, 54))
        << c.mode;
    // Floating, it keeps its own place and the window its height.
    in.gsensorFloating = true;
    in.gsensorFloatingRect = QRect(30, 40, 320, 200);
    const LayoutResult floating = layout.Relayout(in);
    EXPECT_FALSE(floating.gsensorDocked);
    EXPECT_EQ(floating.gsensor, QRect(30, 40, 320, 200));
    EXPECT_EQ(floating.body.height(), plain.body.height());
  }
}

TEST(SkinLayoutDocking, SmallScreenPutsTheGsensorBeside) {
  SkinLayout layout;
  layout.SetScreen({1024, 768});
  LayoutInput in;
  in.gsensorExists = true;
  const LayoutResult r = layout.Relayout(in);
  EXPECT_EQ(r.body.height(), 505);  // nothing added under the view
  // The defaults are mode 5 with list and grid, so the G-sensor takes the grid's place at 648, 38
  // and the grid moves down by 54 to 92. With a map as well, the map comes first and the G-sensor
  // goes right under it.
  EXPECT_EQ(r.gsensor, QRect(648, 38, 286, 54));
  EXPECT_EQ(r.grid.y(), 38 + 54);
  in.mapExists = true;
  const LayoutResult withMap = layout.Relayout(in);
  EXPECT_EQ(withMap.gsensor.y(), withMap.map.bottom() + 1);
}

TEST(SkinLayoutDocking, MapPlacement) {
  // With the list, the map starts at the view's right edge and has the grid's width of 280. In
  // mode 2 without it, 936 - 641 - 2 leaves a square of 293. Mode 0 has nothing beside its view,
  // so there the map lies over it.
  const struct {
    int mode;
    bool list;
    QRect map;
  } cases[] = {
      {5, true, {648, 38, 280, 280}},
      {1, true, {856, 38, 280, 280}},
      {2, false, {641, 36, 293, 293}},  // body width - view right - 2
      {0, true, {980, 100, 290, 310}},
  };
  for (const auto& c : cases) {
    SkinLayout layout;
    layout.SetScreen({1920, 1080});
    LayoutInput in;
    in.viewSize = c.mode;
    in.listUsed = c.list;
    in.mapExists = true;
    const LayoutResult r = layout.Relayout(in);
    EXPECT_TRUE(r.mapDocked);
    EXPECT_EQ(r.map, c.map) << c.mode;
    // In mode 0 the grid is not shown, so its place does not matter.
    if (c.mode != 0) {
      EXPECT_GE(r.grid.y(), c.map.bottom() + 1) << "the grid starts below the map, mode " << c.mode;
    }
  }
  SkinLayout layout;
  LayoutInput in;
  in.mapExists = in.mapFloating = true;
  EXPECT_EQ(layout.Relayout(in).map, QRect(800, 8, 300, 300));  // the skin's floating origin
  EXPECT_FALSE(layout.Relayout(in).mapDocked);
}

TEST(SkinLayoutTable, WindowMovesIntoTheScreen) {
  // The lower limit is 32 above the screen's end, 768 on a screen 800 high. Mode 3 is 745 high: 50
  // + 745 passes the limit by 27, so y becomes 23. Mode 1 is 1148 wide: from x 500 it goes back to
  // 1280 - 1148 = 132.
  const struct {
    QSize screen;
    int mode;
    QPoint pos, expected;
  } cases[] = {
      {{1280, 800}, 3, {100, 50}, {1, 23}},    // too wide: to x 1; 27 too low: up by 27
      {{1280, 800}, 1, {500, 10}, {132, 10}},  // x past the overflow: flush right
      {{1280, 800}, 5, {10, 10}, {10, 10}},    // fits
      {{1280, 800}, 4, {10, 300}, {10, 183}},
      {{1280, 800}, 4, {10, 100}, {10, 100}},
      {{1280, 800}, 1, {10, 30}, {10, 23}},
      {{1280, 720}, 0, {10, 5}, {0, 0}},       // y smaller than the overflow: to 0
      {{2560, 1440}, 3, {2000, 1000}, {2000, 1000}},  // not moved on wide screens
  };
  for (const auto& c : cases) {
    SkinLayout layout;
    layout.SetScreen(c.screen);
    LayoutInput in;
    in.viewSize = c.mode;
    in.bodyPos = c.pos;
    EXPECT_EQ(layout.Relayout(in).body.topLeft(), c.expected) << "mode " << c.mode;
  }
}

TEST(SkinLayoutButtons, SkinPlacesAtTheDefaultSize) {
  // Mode 2 with the list is the skin's own 936 wide window; its height
  // differs from 752 by a fixed amount that every button row follows.
  const LayoutResult r = Layout(2);
  ASSERT_EQ(r.body.width(), 936);
  // Here 625 - 752 = -127. Buttons below y 100 in the skin belong to the lower part of the window
  // and move up by 127; those at the top stay.
  const int dy = r.body.height() - 752;
  const SkinRecord& s = DefaultSkin();
  for (int i = 0; i < 12; ++i) {
    const int id = 1112 + i;
    ASSERT_TRUE(r.buttons.count(id)) << id;
    const int expectedY = s.skinButtons[i].y() + (s.skinButtons[i].y() > 100 ? dy : 0);
    EXPECT_EQ(r.buttons.at(id).topLeft(), QPoint(s.skinButtons[i].x(), expectedY)) << id;
  }
  EXPECT_EQ(r.buttons.at(1015).topLeft(), QPoint(850, 1));
  EXPECT_EQ(r.buttons.at(1011).topLeft(), QPoint(876, 1));
  // The window buttons keep their distance from the right edge.
  const LayoutResult wide = Layout(3);
  // The distance is the same 60 as in the window above, where 936 - 60 is 876.
  EXPECT_EQ(wide.buttons.at(1011).x(), wide.body.width() - 60);
  EXPECT_EQ(wide.logo.topLeft(), QPoint(6, 3));
}

// Every placed part lies inside the window, and no two buttons (nor a button
// and the volume controls or the parts around the view) overlap, in every
// mode, screen and docking state.
TEST(SkinLayoutButtons, EverythingInsideAndNoButtonOverlaps) {
  const int allButtons[] = {1011, 1015, 1116, 1117, 1118, 1095, 1001, 1002, 1096, 32786, 1004, 1003,
                            1112, 1014, 1124, 1121, 1115, 1114, 1113, 1125, 1119, 1120, 1122, 1123};
  for (QSize screen : {QSize(1920, 1080), QSize(1024, 768), QSize(800, 600)})
    for (int mode = 0; mode <= 5; ++mode)
      for (int flags = 0; flags < 4; ++flags)
        for (int map = 0; map < 3; ++map)      // none, docked, floating
          for (int gs = 0; gs < 3; ++gs) {
            // Three screens, six modes, four list and grid choices and three states each for map
            // and G-sensor make 648 layouts. Bit 0 of `flags` is the list and bit 1 the grid, so 2
            // means the grid without the list.
            SkinLayout layout;
            layout.SetScreen(screen);
            LayoutInput in;
            in.viewSize = mode;
            in.listUsed = flags & 1;
            in.gridUsed = flags & 2;
            in.mapExists = map != 0;
            in.mapFloating = map == 2;
            in.gsensorExists = gs != 0;
            in.gsensorFloating = gs == 2;
            const LayoutResult r = layout.Relayout(in);
            // The parts are placed relative to the window, while the body's corner is its place on
            // the screen. The client area therefore starts at (0, 0) and takes just the body's
            // size.
            const QRect client(QPoint(0, 0), r.body.size());
            const std::string where = "screen " + std::to_string(screen.width()) + " mode " +
                                      std::to_string(mode) + " flags " + std::to_string(flags) + " map " +
                                      std::to_string(map) + " gs " + std::to_string(gs);
            // These are checked for lying inside the window, not against each other, since some
            // overlap on purpose: the progress bar lies over the view. Parts that depend on the
            // state join only when shown or docked, and the grid only if the other panels have
            // left it some height.
            std::vector<std::pair<const char*, QRect>> parts = {
                {"view", r.view},       {"progress", r.progress}, {"slider", r.slider},
                {"speaker", r.speaker}, {"volume", r.volume},     {"logo", r.logo},
                {"info", r.infoPanel},  {"icon", r.infoIcon},     {"compass", r.compass}};
            if (r.listShown) parts.push_back({"list", r.list});
            if (r.gridShown && r.grid.height() > 0) parts.push_back({"grid", r.grid});
            if (r.mapDocked) parts.push_back({"map", r.map});
            if (r.gsensorDocked) parts.push_back({"gsensor", r.gsensor});
            for (const auto& [name, rect] : parts) {
              EXPECT_FALSE(rect.isEmpty()) << name << " " << where;
              EXPECT_TRUE(client.contains(rect)) << name << " " << where;
            }
            for (int a : allButtons) {
              // This has to stop the test, because at() below throws for an id that is not in the
              // map.
              ASSERT_TRUE(r.buttons.count(a)) << a;
              const QRect ra = r.buttons.at(a);
              EXPECT_TRUE(client.contains(ra)) << a << " " << where;
              for (int b : allButtons) {
                // The comparison of ids takes each pair once and keeps a button from meeting
                // itself. Pairs for which ButtonsShareAPlace() is true may lie on top of each
                // other.
                if (a < b && !ButtonsShareAPlace(a, b)) {
                  EXPECT_FALSE(ra.intersects(r.buttons.at(b))) << a << " and " << b << " " << where;
                }
              }
              for (const QRect& other : {r.view, r.slider, r.speaker, r.volume, r.list, r.progress}) {
                // The list keeps its rectangle in this row even when it is not shown, and a hidden
                // list must not count as something a button covers.
                if (!(other == r.list && !r.listShown)) {
                  EXPECT_FALSE(ra.intersects(other)) << a << " " << where;
                }
              }
            }
          }
}

}  // namespace
}  // namespace zm
