/*
 * Simulates a few car drives and turns them into a card image with finished recordings on it.
 * DemoCardPlan cuts the drives into consecutive recordings. MakeDemoCard writes the bare card to a
 * temporary file, and worker threads then build recordings with BuildRecording and place them in
 * their own areas of that file. Within a recording, picture, sound, GPS and G-sensor values come
 * from the same Track, so they agree with each other. Noise is seeded from constants and area
 * numbers, so thread order does not change a recording. The file gets its final name last, after
 * the threads are joined.
 */
#include "DemoCard.h"

#include "CommandLine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <numbers>
#include <thread>

#include "BitmapFont.h"
#include "CameraRecordingWriter.h"
#include "CameraRecords.h"
#include "CardImageBuilder.h"
#include "ImaAdpcm.h"
#include "MjpegEncoder.h"

namespace zm {
namespace {

// Frame numbers, picture times, GPS time stamps and the progress total are all computed from this
// rate, and the writer is given the same value.
constexpr int kFps = 30;
constexpr int kQScale = 10;            // flat pictures stay small and encode fast
constexpr int kGSensorEvery = 3;       // frames between G-sensor samples: 10 a second
constexpr double kRawPerG = 420.0;     // with sensitivity 4 the player shows 504 = 1 G
// Copied into the settings of each recording. kRawPerG is matched to these fours, so change the
// two together.
constexpr uint8_t kGSensorSetting[3] = {4, 4, 4};
constexpr double kPi = std::numbers::pi;

// ---------------------------------------------------------------- drives

struct Event {
  double at;       // session second
  double strength; // in g, vertical
};

// All seconds here count from the start of the drive, not of a recording. The speed and turn plans
// must be in ascending order of their first member, because Planned keeps the last entry that has
// begun.
struct Session {
  // Year since 2000, month, day, hour, minute, second: the order ToEpoch reads.
  uint8_t start[6];
  uint8_t groupKey;
  double lat, lon, heading;                       // where the drive begins
  bool night;
  std::vector<std::pair<int, double>> speedPlan;  // from second: target km/h
  std::vector<std::pair<int, double>> turnPlan;   // from second: degrees a second
  std::vector<std::pair<int, int>> noFix;         // [from, to) seconds without a fix
  std::vector<Event> bumps;
  int hardBrake;                                  // second of a hard brake, or -1
};

// Built on first use and only read afterwards, so the worker threads can share the reference.
// PlanItem::session is an index into this list, so inserting or reordering drives means changing
// PlanItems too.
const std::vector<Session>& Sessions() {
  static const std::vector<Session> sessions = {
      // Morning drive: leaves a parking place, no fix for the first seconds.
      {{24, 5, 14, 8, 12, 3}, 0x21, 47.3769, 8.5417, 40.0, false,
       {{0, 0}, {2, 35}, {20, 50}, {45, 30}, {55, 55}, {75, 20}, {80, 0}},
       {{0, 0}, {12, 3}, {18, 0}, {40, -4}, {48, 0}, {62, 1.5}, {70, 0}},
       {{0, 4}},
       {{9, 0.5}, {41, 0.9}, {66, 0.6}, {81, 0.4}},
       -1},
      // Evening drive with a hard brake: the camera locked the whole group.
      {{24, 5, 15, 17, 46, 20}, 0x22, 47.3902, 8.5155, 200.0, false,
       {{0, 45}, {10, 62}, {26, 15}, {32, 40}},
       {{0, 0}, {14, 2}, {20, 0}, {36, -3}, {42, 0}},
       {{38, 43}},
       {{5, 0.4}, {26, 1.3}, {44, 0.5}},
       26},
      // Night drive with the two-camera unit; the second recording was cut.
      {{24, 5, 16, 21, 5, 0}, 0x23, 47.3610, 8.5560, 120.0, true,
       {{0, 38}, {12, 52}},
       {{0, 0}, {5, 2.5}, {11, 0}},
       {},
       {{8, 0.7}},
       -1},
      // Weekend drive out of town.
      {{24, 5, 18, 10, 30, 41}, 0x24, 47.4120, 8.6010, 75.0, false,
       {{0, 60}, {15, 80}, {40, 95}, {62, 70}},
       {{0, 0.5}, {10, 0}, {30, -1.5}, {44, 0}, {58, 2}, {66, 0}},
       {{52, 53}},
       {{20, 0.8}, {48, 0.5}, {70, 0.9}},
       -1},
  };
  return sessions;
}

// Reads the six bytes as UTC through timegm, so no host time zone or daylight saving change can
// shift a start time on its way through ToEpoch and FromEpoch. tm_year counts from 1900: byte 24
// becomes 124, the year 2024.
int64_t ToEpoch(const uint8_t* six) {
  std::tm tm{};
  tm.tm_year = six[0] + 100;
  tm.tm_mon = six[1] - 1;
  tm.tm_mday = six[2];
  tm.tm_hour = six[3];
  tm.tm_min = six[4];
  tm.tm_sec = six[5];
  return static_cast<int64_t>(timegm(&tm));
}

void FromEpoch(int64_t t, uint8_t* six) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  // The reentrant form is needed because several workers convert times at once, and gmtime would
  // share one static buffer between them.
  gmtime_r(&tt, &tm);
  six[0] = static_cast<uint8_t>(tm.tm_year - 100);
  six[1] = static_cast<uint8_t>(tm.tm_mon + 1);
  six[2] = static_cast<uint8_t>(tm.tm_mday);
  six[3] = static_cast<uint8_t>(tm.tm_hour);
  six[4] = static_cast<uint8_t>(tm.tm_min);
  six[5] = static_cast<uint8_t>(tm.tm_sec);
}

template <typename T>
T Planned(const std::vector<std::pair<int, T>>& plan, int second) {
  // A second before the first entry gets the zero value. With the first drive's speed plan, second
  // 30 passes entries 0, 2 and 20 and stops changing there, so the target is 50 km/h.
  T v{};
  for (const auto& [from, value] : plan)
    if (from <= second) v = value;
  return v;
}

// The drive second by second: speed, heading, position and distance.
struct Track {
  std::vector<double> kmh, heading, lat, lon, dist;
  int hardBrake = -1;

  // Steps through the drive one second at a time and stores the state before each step. The result
  // has seconds + 1 samples; the interpolating readers need at least two, so seconds must be 1 or
  // more.
  static Track Of(const Session& s, int seconds) {
    Track t;
    t.hardBrake = s.hardBrake;
    double v = s.speedPlan.empty() ? 0 : s.speedPlan.front().second;
    double h = s.heading, lat = s.lat, lon = s.lon, dist = 0;
    for (int i = 0; i <= seconds; ++i) {
      t.kmh.push_back(v);
      t.heading.push_back(h);
      t.lat.push_back(lat);
      t.lon.push_back(lon);
      t.dist.push_back(dist);
      const double target = Planned(s.speedPlan, i);
      const bool braking = s.hardBrake >= 0 && i >= s.hardBrake && i < s.hardBrake + 2;
      // Speed moves toward the target by at most 5 km/h up or 6 km/h down a second. A hard brake
      // overrides the target for two seconds: in the second drive 62 km/h falls to 38 and then to
      // 14.
      const double dv = braking ? -24.0 : std::clamp(target - v, -6.0, 5.0);
      const double next = std::max(0.0, v + dv);
      const double m = (v + next) / 2 / 3.6;  // metres this second
      // A standing car keeps its heading. Adding 360 before fmod keeps the result in 0 to 360 when
      // the car turns left through north.
      if (m > 0) h = std::fmod(h + Planned(s.turnPlan, i) + 360.0, 360.0);
      lat += m * std::cos(h * kPi / 180) / 111320.0;
      // A degree of longitude shrinks with the cosine of the latitude, so the same distance gives
      // a larger step east than north.
      lon += m * std::sin(h * kPi / 180) / (111320.0 * std::cos(lat * kPi / 180));
      dist += m;
      v = next;
    }
    return t;
  }

  // Values between whole seconds, linearly.
  double KmhAt(double t) const { return Lerp(kmh, t); }
  double DistAt(double t) const { return Lerp(dist, t); }
  double AccelAt(double t) const {  // m/s^2 along the car
    // The index is held between the first and the next to last sample, so i + 1 exists even for a
    // negative time or one past the end.
    const size_t i = std::min(static_cast<size_t>(std::max(t, 0.0)), kmh.size() - 2);
    return (kmh[i + 1] - kmh[i]) / 3.6;
  }
  double YawAt(double t) const {  // degrees a second
    const size_t i = std::min(static_cast<size_t>(std::max(t, 0.0)), heading.size() - 2);
    double d = heading[i + 1] - heading[i];
    // Takes the short way round north: from 359 to 1 degree the plain difference is -358, which
    // becomes a turn of 2.
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    return d;
  }

 private:
  static double Lerp(const std::vector<double>& v, double t) {
    const size_t i = std::min(static_cast<size_t>(std::max(t, 0.0)), v.size() - 2);
    // The clamp makes times outside the track return its first or last value instead of
    // extrapolating.
    const double f = std::clamp(t - static_cast<double>(i), 0.0, 1.0);
    return v[i] + (v[i + 1] - v[i]) * f;
  }
};

// Vertical shake in g of the bumps of a drive at session time t.
double BumpAt(const Session& s, double t) {
  double g = 0;
  for (const Event& e : s.bumps) {
    const double d = t - e.at;
    // Outside this window the bump counts as nothing, which saves the exp and cos for most frames.
    if (d < -0.3 || d > 1.0) continue;
    // A 3 Hz swing under a bell-shaped envelope, with its peak of full strength at the event time.
    // A bump of 0.9 g has swung to about -0.52 g one sixth of a second later.
    g += e.strength * std::exp(-(d * d) / 0.05) * std::cos(2 * kPi * 3.0 * d);
  }
  return g;
}

// Small deterministic noise.
struct Noise {
  uint32_t state;
  double Next() {  // -1 .. 1
    // Unsigned arithmetic wraps modulo 2^32 by definition, so a given seed yields the same
    // sequence on every host.
    state = state * 1664525u + 1013904223u;
    // The upper 24 bits divided by 2^23 cover 0 up to just under 2; taking off 1 centres the range
    // on zero.
    return static_cast<double>(state >> 8) / static_cast<double>(1u << 23) - 1.0;
  }
};

// ---------------------------------------------------------------- the plan

struct PlanItem {
  // Index into Sessions. Items of one session follow each other in time, each starting where the
  // one before it ended.
  int session;
  int seconds;
  bool twoCamera;
  uint8_t lock;
  // Counted from the start of the recording; -1 means no frame is lost.
  int lostFrameSecond;
  bool bStatus;
  const char* note;
};

// The order is significant: DemoCardPlan numbers the areas in this order and adds up the lengths
// per drive. The second drive brakes at second 26 and its second recording starts at 20, hence the
// 6 s in that note.
const std::vector<PlanItem>& PlanItems() {
  static const std::vector<PlanItem> items = {
      {0, 30, false, 0x00, -1, false, "morning drive, GPS fix after 4 s"},
      {0, 25, false, 0x00, 12, false, "one frame lost in second 12"},
      {0, 20, false, 0x00, -1, false, ""},
      {0, 10, false, 0x00, -1, false, "comes to a stop"},
      {1, 20, false, 0x02, -1, false, "locked group"},
      {1, 15, false, 0x08, -1, false, "locked group, hard brake at 6 s"},
      {1, 15, false, 0x02, -1, false, "locked group, no fix in a tunnel"},
      {2, 20, true, 0x00, -1, true, "two cameras 1280x480, GPS in decimal degrees"},
      {2, 0, true, 0x00, -1, true, "damaged: no frames"},
      {3, 60, false, 0x00, -1, false, "weekend drive"},
      {3, 15, false, 0x00, -1, false, ""},
  };
  return items;
}

// Length of the drive that its recordings cover; for session 1 that is 20 + 15 + 15 = 50.
int SessionSeconds(int session) {
  int n = 0;
  for (const auto& p : PlanItems())
    if (p.session == session) n += p.seconds;
  return n;
}

// ---------------------------------------------------------------- pictures

struct Yuv {
  uint8_t y, u, v;
};

// The full-range conversion that JPEG uses, rounded and limited to a byte. Equal r, g and b give
// 128 in both colour channels, which Text relies on for its neutral box.
constexpr Yuv Rgb(double r, double g, double b) {
  auto c = [](double x) { return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x + 0.5); };
  return {c(0.299 * r + 0.587 * g + 0.114 * b), c(128 - 0.168736 * r - 0.331264 * g + 0.5 * b),
          c(128 + 0.5 * r - 0.418688 * g - 0.081312 * b)};
}

class Painter {
 public:
  explicit Painter(YuvImage& img) : m(img) {}

  // The right and bottom edges are exclusive. Clipping comes first, so callers may pass shapes
  // partly or wholly outside the picture, and an empty rectangle returns before a negative length
  // could reach memset.
  void Fill(int x0, int y0, int x1, int y1, Yuv c) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, m.width);
    y1 = std::min(y1, m.height);
    if (x0 >= x1 || y0 >= y1) return;
    for (int y = y0; y < y1; ++y) std::memset(&m.y[static_cast<size_t>(y) * m.width + x0], c.y, x1 - x0);
    // Chroma columns are shared by two pixels, so the range is widened to cover each pixel
    // touched: x from 3 to 5 colours chroma columns 1 and 2. Rows are halved likewise unless the
    // image is 4:2:2.
    const int cx0 = x0 / 2, cx1 = (x1 + 1) / 2;
    const int cy0 = m.chroma422 ? y0 : y0 / 2, cy1 = m.chroma422 ? y1 : (y1 + 1) / 2;
    const int cw = m.ChromaWidth();
    for (int y = cy0; y < cy1; ++y) {
      std::memset(&m.u[static_cast<size_t>(y) * cw + cx0], c.u, cx1 - cx0);
      std::memset(&m.v[static_cast<size_t>(y) * cw + cx0], c.v, cx1 - cx0);
    }
  }

  void Disc(int cx, int cy, int r, Yuv c) {
    for (int dy = -r; dy <= r; ++dy) {
      // Half the chord at this height, so the disc is drawn as a stack of one-pixel rows.
      const int dx = static_cast<int>(std::sqrt(static_cast<double>(r * r - dy * dy)));
      Fill(cx - dx, cy + dy, cx + dx + 1, cy + dy + 1, c);
    }
  }

  // Burnt-in text: glyph pixels go into the luma plane only, over a dark
  // neutral box. Returns the width drawn.
  int Text(int x, int y, const std::string& s, int scale) {
    // Glyphs are 5 by 7 dots in cells 6 dots wide. Eight characters at scale 3 take 8 * 18 + 6 =
    // 150 pixels, a sum the callers repeat to align text to the right edge.
    const int cell = 6 * scale;
    const int w = static_cast<int>(s.size()) * cell + 2 * scale;
    Fill(x, y, x + w, y + 10 * scale, Rgb(24, 24, 24));
    for (size_t i = 0; i < s.size(); ++i) {
      const Glyph* g = FindGlyph(s[i]);
      // A character without a glyph leaves its cell blank, and the following ones keep their
      // places.
      if (!g) continue;
      const int gx = x + 2 * scale + static_cast<int>(i) * cell;
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
          if (g->rows[row] & (0x10 >> col))
            for (int py = 0; py < scale; ++py) {
              const int yy = y + (row + 1) * scale + py + scale / 2;
              const int xx = gx + col * scale;
              // A dot that would cross the picture edge is dropped whole, since memset writes
              // scale bytes in one go.
              if (yy < 0 || yy >= m.height || xx < 0 || xx + scale > m.width) continue;
              std::memset(&m.y[static_cast<size_t>(yy) * m.width + xx], 235, scale);
            }
    }
    return w;
  }

 private:
  YuvImage& m;
};

struct ViewState {
  // x0 is the left edge of this view in the picture: 640 for the right half of a two-camera frame,
  // otherwise 0.
  int x0, w, h;
  bool rear, night;
  double t;         // session time, seconds
  double dist;      // metres driven
  double shakePx;
  // Shifts the phase of the clouds and the other car, so that two views at the same time do not
  // look alike.
  double seed;
};

// A road to the horizon with dashes that move with the distance driven, and
// a car ahead (or, in the rear camera, a car following).
void PaintRoad(Painter& p, const ViewState& v) {
  const Yuv sky = v.night ? Rgb(14, 18, 40) : v.rear ? Rgb(170, 200, 225) : Rgb(140, 185, 230);
  const Yuv grass = v.night ? Rgb(18, 28, 18) : Rgb(70, 125, 60);
  const Yuv road = v.night ? Rgb(38, 38, 42) : Rgb(95, 95, 100);
  const Yuv paint = v.night ? Rgb(200, 200, 150) : Rgb(235, 235, 225);
  const int w = v.w, h = v.h, x0 = v.x0;
  const int horizon = static_cast<int>(h * 0.45 + v.shakePx);
  const int cx = x0 + w / 2;

  p.Fill(x0, 0, x0 + w, horizon, sky);
  if (v.night) {
    p.Disc(x0 + w * 3 / 4, h / 8, h / 30, Rgb(230, 230, 200));
  } else {
    p.Disc(x0 + (v.rear ? w / 5 : w * 4 / 5), h / 7, h / 18, Rgb(255, 240, 170));
    for (int i = 0; i < 3; ++i) {  // clouds drift slowly
      const double span = w + 300.0;
      const int cxl = x0 + static_cast<int>(std::fmod(i * 430.0 + v.t * (6 + 3 * i) + v.seed * 50, span)) - 150;
      const int cy = h / 10 + i * h / 14;
      p.Fill(cxl, cy, cxl + 150 + 30 * i, cy + h / 30, Rgb(245, 245, 250));
      p.Fill(cxl + 25, cy - h / 40, cxl + 110, cy, Rgb(245, 245, 250));
    }
  }
  const int depth = h - horizon;
  // The rear view runs the dashes the other way, so they recede while those in front approach.
  const double phase = v.rear ? -v.dist * 0.08 : v.dist * 0.08;
  for (int y = horizon; y < h; ++y) {
    // Adding 1 keeps t above zero on the first row, because 1 / t is taken below.
    const double t = (y - horizon + 1.0) / depth;  // 0 far .. 1 near
    const int hw = static_cast<int>(t * 0.55 * w);
    const int lw = std::max(1, static_cast<int>(t * w * 0.008));
    p.Fill(x0, y, x0 + w, y + 1, grass);
    p.Fill(cx - hw, y, cx + hw, y + 1, road);
    p.Fill(cx - hw * 9 / 10 - lw, y, cx - hw * 9 / 10 + lw, y + 1, paint);
    p.Fill(cx + hw * 9 / 10 - lw, y, cx + hw * 9 / 10 + lw, y + 1, paint);
    const double z = 1.0 / t;
    // 1 / t stands for distance, so dashes shorten toward the horizon. One dash and gap span 2
    // units, which at 0.08 a metre is 25 m of driving. The 1000 keeps the sum positive for the
    // rear view, where fmod would otherwise return negative values that always count as a dash.
    if (std::fmod(z * 1.5 + phase + 1000.0, 2.0) < 1.0) p.Fill(cx - lw, y, cx + lw, y + 1, paint);
  }

  // The other car: nearer and farther, left and right, slowly.
  const double k = 0.75 + 0.25 * std::sin(v.t * 0.35 + v.seed);
  // k runs from 0.5 to 1 and scales both size and distance below the horizon, so a car that looks
  // larger also stands nearer. At width 1280 the car is 128 to 256 pixels wide.
  const int carW = static_cast<int>(0.2 * w * k);
  const int carH = carW * 11 / 20;
  const int bottom = horizon + static_cast<int>(depth * 0.42 * k);
  const int carX = cx + static_cast<int>(0.1 * w * std::sin(v.t * 0.21 + 2 * v.seed) * k) - carW / 2;
  const Yuv body = v.rear ? Rgb(40, 70, 160) : Rgb(170, 30, 35);
  p.Fill(carX, bottom - carH, carX + carW, bottom, body);
  p.Fill(carX + carW / 8, bottom - carH - carH / 3, carX + carW * 7 / 8, bottom - carH + 2, body);
  p.Fill(carX + carW / 5, bottom - carH - carH / 4, carX + carW * 4 / 5, bottom - carH, Rgb(40, 45, 55));
  p.Fill(carX + carW / 12, bottom, carX + carW / 4, bottom + carH / 8, Rgb(15, 15, 15));
  p.Fill(carX + carW * 3 / 4, bottom, carX + carW * 11 / 12, bottom + carH / 8, Rgb(15, 15, 15));
  const Yuv lamp = v.rear ? Rgb(255, 250, 200) : v.night ? Rgb(255, 60, 40) : Rgb(220, 40, 30);
  const int lampW = carW / (v.night ? 5 : 7);
  p.Fill(carX + carW / 20, bottom - carH * 3 / 4, carX + carW / 20 + lampW, bottom - carH / 2, lamp);
  p.Fill(carX + carW * 19 / 20 - lampW, bottom - carH * 3 / 4, carX + carW * 19 / 20, bottom - carH / 2, lamp);
}

std::string TwoDigits(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v % 100);
  return b;
}

// ---------------------------------------------------------------- records

void DegMin(double deg, uint16_t* whole, uint16_t* frac) {
  // The sign is dropped; GpsAt stores it as the hemisphere letter. The result is degrees times 100
  // plus whole minutes, and ten-thousandths of a minute: 47.3769 gives 22.614 minutes, so 4722 and
  // 6140.
  const double a = std::fabs(deg);
  int d = static_cast<int>(a);
  double m = (a - d) * 60;
  int mi = static_cast<int>(m);
  int f = static_cast<int>(std::lround((m - mi) * 10000));
  // Rounding can lift the fraction to a full minute, and that can fill up the degree. Without both
  // carries the fields would hold 10000 or 60 minutes.
  if (f >= 10000) { f -= 10000; ++mi; }
  if (mi >= 60) { mi -= 60; ++d; }
  *whole = static_cast<uint16_t>(d * 100 + mi);
  *frac = static_cast<uint16_t>(f);
}

// Splits a value into its whole part and either tenths or ten-thousandths; any digits value other
// than 1 means four places.
void Decimal(double value, int digits, uint16_t* whole, uint16_t* frac) {
  const double a = std::fabs(value);
  const int scale = digits == 1 ? 10 : 10000;
  int w = static_cast<int>(a);
  int f = static_cast<int>(std::lround((a - w) * scale));
  // 49.97 with one digit rounds to ten tenths, which must become 50 and 0.
  if (f >= scale) { f -= scale; ++w; }
  *whole = static_cast<uint16_t>(w);
  *frac = static_cast<uint16_t>(f);
}

// sessionSecond indexes the track directly, so it must lie within the track's samples.
GpsRaw GpsAt(const Track& tr, const Session& s, int sessionSecond, uint16_t frame, bool decimal) {
  GpsRaw g{};
  g.timeStamp = frame;
  for (const auto& [from, to] : s.noFix)
    if (sessionSecond >= from && sessionSecond < to) {
      // Without a fix only the status and the time stamp are set; the other fields stay zero.
      g.status = 'V';
      return g;
    }
  const double lat = tr.lat[sessionSecond], lon = tr.lon[sessionSecond], kmh = tr.kmh[sessionSecond];
  g.latHemi = lat >= 0 ? 'N' : 'S';
  g.lonHemi = lon >= 0 ? 'E' : 'W';
  g.latDigits = g.lonDigits = 4;
  g.speedDigits = 1;
  uint16_t sw = 0, sf = 0;
  if (decimal) {
    g.status = 'B';
    Decimal(lat, 4, &g.latWhole, &g.latFrac);
    Decimal(lon, 4, &g.lonWhole, &g.lonFrac);
    Decimal(kmh, 1, &sw, &sf);
  } else {
    g.status = 'A';
    DegMin(lat, &g.latWhole, &g.latFrac);
    DegMin(lon, &g.lonWhole, &g.lonFrac);
    // Status 'A' carries knots, while 'B' above carries km/h. 50 km/h is 26.998 knots, stored as
    // 27 and 0 after the carry in Decimal.
    Decimal(kmh / 1.852, 1, &sw, &sf);
  }
  g.speedWhole = sw;
  g.speedFrac = static_cast<uint8_t>(sf);
  // The remainder follows the rounding because 359.7 rounds to 360, which has to be stored as 0.
  g.aux = static_cast<uint16_t>(std::lround(tr.heading[sessionSecond]) % 360);
  return g;
}

int16_t Raw(double g) { return static_cast<int16_t>(std::clamp(std::lround(g * kRawPerG), -32768L, 32767L)); }

// One second of sound: engine hum that follows the speed and a clock-like
// tick at the start of every second, a higher beep every ten seconds.
struct Sound {
  // Phase and noise carry on from one second to the next, so the hum has no jump at the seam. Call
  // Second once for each second, in order.
  double phase = 0;
  Noise noise{12345};
  std::vector<uint8_t> Second(const Track& tr, double sessionStart, int second) {
    std::vector<int16_t> pcm(kCameraSampleRate);
    for (uint32_t k = 0; k < kCameraSampleRate; ++k) {
      const double ts = static_cast<double>(k) / kCameraSampleRate;
      const double kmh = tr.KmhAt(sessionStart + second + ts);
      // Adding up the phase sample by sample lets the pitch glide with the speed; at 50 km/h the
      // hum is 83 Hz.
      phase += 2 * kPi * (28.0 + 1.1 * kmh) / kCameraSampleRate;
      if (phase > 2 * kPi) phase -= 2 * kPi;
      double s = 900 * std::sin(phase) + 450 * std::sin(2 * phase) + noise.Next() * (60 + 3 * kmh);
      const bool ten = second % 10 == 0;
      const double len = ten ? 0.12 : 0.035;
      // The tone fades linearly to zero over len and so ends without a click. Seconds count within
      // the recording, so each recording opens with the higher beep.
      if (ts < len) s += (ten ? 7000 : 5000) * (1 - ts / len) * std::sin(2 * kPi * (ten ? 1500.0 : 1000.0) * ts);
      pcm[k] = static_cast<int16_t>(std::clamp(std::lround(s), -32768L, 32767L));
    }
    return ImaAdpcmEncode(pcm.data(), pcm.size(), kCameraAdpcmBlock);
  }
};

// ---------------------------------------------------------------- one recording

struct Built {
  std::vector<uint8_t> avi;
  std::vector<GSensorSample> gsensor;
  std::vector<GpsRaw> gps;
};

// Renders one recording in memory without touching the card file. When it gives up because of
// stop, *err stays untouched, which lets the caller tell a cancelled recording from a failed one.
bool BuildRecording(const DemoRecording& r, std::atomic<int64_t>& framesDone, const std::atomic<bool>& stop,
                    Built* out, std::string* err) {
  const Session& s = Sessions()[r.session];
  // The extra second gives the last frames a following sample to interpolate toward.
  const Track tr = Track::Of(s, SessionSeconds(r.session) + 1);
  CameraRecordingSettings set;
  set.width = r.width;
  set.height = r.height;
  set.fps = kFps;
  std::memcpy(set.start, r.start, 6);
  std::memcpy(set.gsensorSetting, kGSensorSetting, 3);
  set.groupKey = r.groupKey;
  set.writeIndex = r.seconds > 0;  // the cut recording never got its index
  CameraRecordingWriter writer(set);

  const bool twoCam = r.width == 1280 && r.height == 480;
  MjpegEncoder enc;
  // A recording of zero seconds encodes nothing, so it needs no encoder.
  if (r.seconds > 0 && !enc.Open(static_cast<int>(r.width), static_cast<int>(r.height), false, kQScale, err))
    return false;
  YuvImage img(static_cast<int>(r.width), static_cast<int>(r.height), false);
  Painter painter(img);
  std::vector<uint8_t> jpeg;
  Sound sound;
  // A seed per area gives each recording its own noise, independent of the thread that builds it.
  Noise noise{static_cast<uint32_t>(r.area) * 7919u};
  const int64_t startEpoch = ToEpoch(r.start);

  for (int sec = 0; sec < r.seconds; ++sec) {
    // Checked once a second of recording, so a failure elsewhere ends this one soon.
    if (stop.load()) return false;
    const int ss = r.sessionSecond + sec;
    // Asked through GpsAt so that the burnt-in text and the stored GPS record cannot disagree
    // about the fix.
    const bool noFix = GpsAt(tr, s, ss, 0, false).status == 'V';
    out->gps.push_back(GpsAt(tr, s, ss, static_cast<uint16_t>(sec * kFps), r.gpsStatus == 'B'));
    // In the second with the lost frame, 29 pictures are encoded and the thirtieth slot repeats
    // the last one, so numbering and timing stay in step with the sound.
    const int frames = sec == r.lostFrameSecond ? kFps - 1 : kFps;
    uint8_t now[6];
    FromEpoch(startEpoch + sec, now);
    const std::string date = "20" + TwoDigits(now[0]) + "-" + TwoDigits(now[1]) + "-" + TwoDigits(now[2]) + " " +
                             TwoDigits(now[3]) + ":" + TwoDigits(now[4]) + ":" + TwoDigits(now[5]);
    char speed[16];
    if (noFix) std::snprintf(speed, sizeof speed, "--- KM/H");
    else std::snprintf(speed, sizeof speed, "%03d KM/H", static_cast<int>(std::lround(tr.kmh[ss])));
    const std::string gpsText = std::string("GPS ") + (noFix ? 'V' : r.gpsStatus);

    for (int f = 0; f < kFps; ++f) {
      const int n = sec * kFps + f;
      const double t = ss + static_cast<double>(f) / kFps;
      if (n % kGSensorEvery == 0) {
        const double along = tr.AccelAt(t) / 9.81;
        // Speed times yaw rate is the sideways acceleration: 50 km/h in a turn of 3 degrees a
        // second gives about 0.074 g.
        const double side = tr.KmhAt(t) / 3.6 * tr.YawAt(t) * kPi / 180 / 9.81;
        // The braces fix the evaluation order from left to right, so the three noise values always
        // land on the same axes. The 1.0 on the third axis is gravity.
        out->gsensor.push_back({static_cast<uint16_t>(n), Raw(side + 0.02 * noise.Next()),
                                Raw(along + 0.02 * noise.Next()), Raw(1.0 + BumpAt(s, t) + 0.03 * noise.Next())});
      }
      if (f >= frames) {
        writer.RepeatLastFrame();
        continue;
      }
      const double shake = BumpAt(s, t) * 14;
      // The last two digits are the frame number within the second, 00 to 29, not hundredths.
      const std::string elapsed = TwoDigits(sec / 60) + ":" + TwoDigits(sec % 60) + "." + TwoDigits(f);
      if (twoCam) {
        for (int half = 0; half < 2; ++half) {
          const int x0 = half * 640;
          PaintRoad(painter, {x0, 640, 480, half == 1, s.night, t, tr.DistAt(t), shake, 1.3 + half});
          painter.Text(x0 + 8, 8, half ? "REAR" : "FRONT", 2);
          painter.Text(x0 + 8, 480 - 28, date, 2);
        }
        painter.Text(8, 32, elapsed, 2);
        painter.Text(640 - 8 - 10 * 12 - 4, 480 - 28, speed, 2);
      } else {
        // The road is painted first because it covers the whole picture; text drawn before it
        // would be lost.
        PaintRoad(painter, {0, static_cast<int>(r.width), static_cast<int>(r.height), false, s.night, t,
                            tr.DistAt(t), shake, 0.4 * r.session});
        const int w = static_cast<int>(r.width), h = static_cast<int>(r.height);
        painter.Text(12, 12, elapsed, 3);
        painter.Text(w - 12 - 5 * 18 - 6, 12, gpsText, 3);
        painter.Text(12, h - 42, date, 3);
        painter.Text(w - 12 - 8 * 18 - 6, h - 42, speed, 3);
      }
      if (!enc.Encode(img, &jpeg, err)) return false;
      if (!writer.AddVideoFrame(jpeg)) {
        if (err) *err = "recording grew too large";
        return false;
      }
      // Repeated frames are not counted here, as they cost no encoding.
      framesDone.fetch_add(1);
    }
    // The sound of a second follows its pictures, so the two are interleaved second by second.
    writer.AddAudioChunk(sound.Second(tr, r.sessionSecond, sec));
  }
  out->avi = writer.Finish();
  return true;
}

}  // namespace

// Depends on constant tables only, so repeated calls return the same list. RunMakeDemo relies on
// this to match sizes with recordings.
std::vector<DemoRecording> DemoCardPlan() {
  std::vector<DemoRecording> plan;
  std::vector<int> offset(Sessions().size(), 0);
  int area = 1;
  for (const PlanItem& p : PlanItems()) {
    const Session& s = Sessions()[p.session];
    DemoRecording r;
    r.area = area++;
    // Going through seconds handles the carry into minutes and hours: the first drive starts at
    // 08:12:03, and its recordings at 08:12:03, 08:12:33, 08:12:58 and 08:13:18.
    FromEpoch(ToEpoch(s.start) + offset[p.session], r.start);
    r.seconds = p.seconds;
    r.width = 1280;
    // BuildRecording recognises a two-camera recording by exactly this size of 1280x480.
    r.height = p.twoCamera ? 480 : 720;
    r.groupKey = s.groupKey;
    r.lockFlags = p.lock;
    r.gpsStatus = p.bStatus ? 'B' : 'A';
    r.lostFrameSecond = p.lostFrameSecond;
    r.session = p.session;
    r.sessionSecond = offset[p.session];
    r.note = p.note;
    offset[p.session] += p.seconds;
    plan.push_back(r);
  }
  return plan;
}

bool MakeDemoCard(const std::string& path, int sizeGiB, bool replace, bool progress, DemoCardResult* result,
                  std::string* err) {
  auto fail = [&](const std::string& why) {
    if (err) *err = why;
    return false;
  };
  // The format lays out cards up to 32 GiB of camera partition.
  if (sizeGiB < 1 || sizeGiB > 32) return fail("card size must be 1 to 32 GiB");
  const std::vector<DemoRecording> plan = DemoCardPlan();
  CardImageBuilder card(sizeGiB * kGiB);
  const int areas = card.AreaCount();
  int needed = 0;
  for (const auto& r : plan) needed = std::max(needed, r.area);
  // Checked before any file is created, so a card that is too small leaves the target alone.
  if (areas < needed)
    return fail("a " + std::to_string(sizeGiB) + " GiB card has " + std::to_string(areas) +
                " recording areas; the demo needs " + std::to_string(needed) + " (use --size-gib 2 or more)");
  // Locks are set before card.Write puts the card into the file. Lock counts areas from 0, the
  // plan from 1.
  for (const auto& r : plan)
    if (r.lockFlags) card.Lock(r.area - 1, r.lockFlags);

  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    // Refused even with replace set, because the final rename would put a plain file in place of a
    // device or directory entry.
    if (!S_ISREG(st.st_mode)) return fail(path + ": exists and is not a regular file");
    if (!replace) return fail(path + ": exists (pass --force to replace it)");
  }
  // The temporary file sits in the same directory as the target, since rename and link work only
  // within one file system.
  std::string tmp = path + ".XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) return fail(path + ": " + std::strerror(errno));
  // mkstemp creates the file readable by its owner only; this gives it ordinary permissions.
  fchmod(fd, 0644);
  ::close(fd);
  // Ctrl-C while the image is written leaves nothing behind.
  TemporaryFile unfinished(tmp);
  auto failClean = [&](const std::string& why) {
    ::unlink(tmp.c_str());
    return fail(why);
  };
  std::string why;
  if (!card.Write(tmp, &why)) return failClean(why);

  // Recordings, longest first, on as many threads as the host has cores.
  std::vector<size_t> order(plan.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Starting the 60-second recording first avoids one thread still working on it alone at the end.
  // The stable sort keeps plan order among equal lengths.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return plan[a].seconds > plan[b].seconds; });
  int64_t totalFrames = 0;
  for (const auto& r : plan) totalFrames += static_cast<int64_t>(r.seconds) * kFps;
  std::vector<int64_t> bytes(plan.size(), 0);
  std::atomic<size_t> next{0};
  std::atomic<int64_t> framesDone{0};
  std::atomic<int> finished{0};
  std::atomic<bool> stop{false};
  std::mutex errMx;
  std::string firstError;
  auto worker = [&] {
    // fetch_add hands each index to exactly one worker, so no lock is needed to share out the
    // work.
    for (size_t k; (k = next.fetch_add(1)) < order.size();) {
      const DemoRecording& r = plan[order[k]];
      Built b;
      std::string e;
      bool ok = BuildRecording(r, framesDone, stop, &b, &e);
      if (ok) {
        // Areas are distinct per recording, so workers fill different places of the same file.
        const int64_t start = card.AreaStart(3 + 4096 * (r.area - 1));
        const bool blocks = r.seconds > 0;
        ok = PlaceRecordingInArea(tmp, start, b.avi, blocks ? &b.gsensor : nullptr, blocks ? &b.gps : nullptr, &e);
      }
      if (!ok) {
        std::lock_guard<std::mutex> lock(errMx);
        // Only the first real message is kept. Recordings that ended because of stop have an empty
        // one and must not hide the cause.
        if (firstError.empty() && !e.empty()) {
          char name[16];
          std::snprintf(name, sizeof name, "PICT%04d", r.area);
          firstError = std::string(name) + ": " + e;
        }
        stop.store(true);
        return;
      }
      // Each worker writes to different elements of a vector whose size is fixed, so this needs no
      // lock.
      bytes[order[k]] = static_cast<int64_t>(b.avi.size());
      finished.fetch_add(1);
    }
  };
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::min<size_t>({cores, 8, plan.size()});
  std::vector<std::thread> pool;
  for (size_t i = 0; i < threads; ++i) pool.emplace_back(worker);
  if (progress) {
    // stop is tested as well, because after a failure the finished count never reaches the total.
    while (finished.load() < static_cast<int>(plan.size()) && !stop.load()) {
      const int64_t done = framesDone.load();
      std::fprintf(stderr, "\rmake-demo: %3d%%  %d of %zu recordings  ",
                   static_cast<int>(totalFrames ? done * 100 / totalFrames : 100), finished.load(), plan.size());
      std::fflush(stderr);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  // After the joins, bytes and firstError can be read without a lock.
  for (auto& t : pool) t.join();
  // The padding of 40 blanks overwrites the rest of the longer progress line.
  if (progress) std::fprintf(stderr, "\rmake-demo: %s%40s\n", stop.load() ? "failed" : "100%", "");
  if (stop.load()) return failClean(firstError.empty() ? "stopped" : firstError);

  if (replace) {
    // rename swaps the new card in as one step, so the old one stays whole until then.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) return failClean(path + ": " + std::strerror(errno));
  } else {
    // link() refuses to replace a file that appeared meanwhile.
    if (::link(tmp.c_str(), path.c_str()) != 0) return failClean(path + ": " + std::strerror(errno));
    ::unlink(tmp.c_str());
  }
  if (result) {
    result->areas = areas;
    result->recordingBytes = bytes;
  }
  return true;
}

int RunMakeDemo(const ParsedArgs& args) {
  const std::string out = args.positionals[0];
  int size = 8;
  if (args.Has("--size-gib")) {
    const std::string text = args.Get("--size-gib");
    // At most three digits keeps stoi from overflowing. 999 gets through here and fails the range
    // check, and an empty or mixed text becomes -1 and fails it too.
    const bool digits = !text.empty() && text.size() <= 3 &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    size = digits ? std::stoi(text) : -1;
    if (size < 1 || size > 32) {
      std::fprintf(stderr, "zmcard: make-demo: --size-gib must be a whole number from 1 to 32, not '%s'\n",
                   text.c_str());
      return 2;
    }
  }
  DemoCardResult result;
  std::string err;
  const auto t0 = std::chrono::steady_clock::now();
  // Progress is shown only when stderr is a terminal, so logs do not fill up with carriage
  // returns. Exit code 1 means the work failed, 2 above a wrong argument.
  if (!MakeDemoCard(out, size, args.Has("--force"), isatty(STDERR_FILENO) == 1, &result, &err)) {
    std::fprintf(stderr, "zmcard: make-demo: %s\n", err.c_str());
    return 1;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto plan = DemoCardPlan();
  std::printf("Demo card %s: %d GiB, %d recording areas, %zu recordings (%.1f s)\n", out.c_str(), size,
              result.areas, plan.size(), secs);
  std::printf("%-8s  %-19s  %6s  %9s  %-8s  %-5s  %s\n", "NAME", "START", "LENGTH", "SIZE", "SIZE(WxH)", "LOCK",
              "NOTE");
  for (size_t i = 0; i < plan.size(); ++i) {
    const auto& r = plan[i];
    char name[16], dim[16];
    std::snprintf(name, sizeof name, "PICT%04d", r.area);
    std::snprintf(dim, sizeof dim, "%ux%u", r.width, r.height);
    // recordingBytes is in plan order, so one index serves both lists. The lock column knows just
    // the two values that occur in PlanItems; another value would need its own text here.
    std::printf("%-8s  %-19s  %4d s  %5.1f MiB  %-9s  %-5s  %s\n", name, CameraTimeText(r.start).c_str(), r.seconds,
                static_cast<double>(result.recordingBytes[i]) / kMiB, dim,
                r.lockFlags ? (r.lockFlags == 0x02 ? "0x02" : "0x08") : "-", r.note.c_str());
  }
  return 0;
}

}  // namespace zm
