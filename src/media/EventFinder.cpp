#include "EventFinder.h"

#include <algorithm>
#include <cmath>

#include "ZMAVICodecInstance.h"

namespace zm {
namespace {

// Frame counts of 16-bit time stamps, carried on past 65535.
template <typename T, typename Stamp>
std::vector<double> Unwrapped(const std::vector<T>& v, Stamp stamp) {
  std::vector<double> out;
  out.reserve(v.size());
  int64_t base = 0;
  int prev = -1;
  for (const T& e : v) {
    const int s = stamp(e);
    if (prev >= 0 && s + 32768 < prev) base += 65536;
    prev = s;
    out.push_back(static_cast<double>(base + s));
  }
  return out;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  if (v.size() % 2) return v[mid];
  const double upper = v[mid];
  return (*std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid)) + upper) / 2;
}

struct Candidate {
  double from, to;  // span in seconds
  double at;        // the moment
  double deviation;
  bool jolt, hardBraking;
  // The pair of fixes of the largest drop, for hard braking (-1 without).
  int brakeFrom = -1, brakeTo = -1;
  double brakeDrop = 0;
};

}  // namespace

std::vector<GSensorSample> ParseGSensorData(const uint8_t* data, size_t size) {
  std::vector<GSensorSample> out;
  if (!data) return out;
  for (size_t at = 0; at + kGSensorSampleSize <= size; at += kGSensorSampleSize)
    out.push_back(ParseGSensorSample(data + at));
  return out;
}

std::vector<RecordingEvent> FindRecordingEvents(ZMAVICodecInstance& data, const EventOptions& options,
                                                bool* readOk) {
  uint32_t size = 0;
  std::vector<_GpsValEntry> gps;
  if (auto raw = data.ReadGPSData(&size)) gps = ConvertGpsTrack(raw.get(), size);
  uint8_t header[kGSensorHeaderSize] = {};
  std::vector<GSensorSample> samples;
  if (auto raw = data.ReadGSensorData(&size, header)) samples = ParseGSensorData(raw.get(), size);
  if (readOk) *readOk = !data.ReadError();
  return FindEvents(samples, gps, options);
}

void RestVector(const std::vector<GSensorSample>& samples, double rest[3]) {
  std::vector<double> axis[3];
  for (const auto& s : samples) {
    axis[0].push_back(s.x);
    axis[1].push_back(s.y);
    axis[2].push_back(s.z);
  }
  for (int a = 0; a < 3; ++a) rest[a] = Median(std::move(axis[a]));
}

std::vector<RecordingEvent> FindEvents(const std::vector<GSensorSample>& samples,
                                       const std::vector<_GpsValEntry>& gps, const EventOptions& o) {
  const double fps = o.fps > 0 ? o.fps : 30.0;
  double rest[3];
  RestVector(samples, rest);
  const std::vector<double> st = Unwrapped(samples, [](const GSensorSample& s) { return s.timeStamp; });
  std::vector<double> dev(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const double dx = samples[i].x - rest[0], dy = samples[i].y - rest[1], dz = samples[i].z - rest[2];
    dev[i] = std::sqrt(dx * dx + dy * dy + dz * dz) / kRawPerG;
  }
  // The largest deviation within [from, to] seconds: its sample index, or -1.
  auto peakIn = [&](double from, double to) {
    int best = -1;
    for (size_t i = 0; i < samples.size(); ++i) {
      const double t = st[i] / fps;
      if (t >= from && t <= to && (best < 0 || dev[i] > dev[static_cast<size_t>(best)])) best = static_cast<int>(i);
    }
    return best;
  };

  std::vector<Candidate> found;
  // Jolts: each run of samples above the threshold.
  for (size_t i = 0; i < samples.size();) {
    if (!(dev[i] > o.thresholdG)) {
      ++i;
      continue;
    }
    size_t peak = i, j = i;
    for (; j < samples.size() && dev[j] > o.thresholdG; ++j)
      if (dev[j] > dev[peak]) peak = j;
    found.push_back({st[i] / fps, st[j - 1] / fps, st[peak] / fps, dev[peak], true, false});
    i = j;
  }

  // Hard braking: two fixes at most 3 s apart with more than 15 km/h less
  // speed at the later one.
  const std::vector<double> gt = Unwrapped(gps, [](const _GpsValEntry& g) { return g.timeStamp; });
  std::vector<size_t> fixes;
  for (size_t i = 0; i < gps.size(); ++i)
    if (gps[i].valid) fixes.push_back(i);
  for (size_t a = 0; a < fixes.size(); ++a) {
    const double ta = gt[fixes[a]] / fps;
    for (size_t b = a + 1; b < fixes.size(); ++b) {
      const double tb = gt[fixes[b]] / fps;
      if (tb - ta > o.hardBrakeSeconds) break;
      if (tb <= ta || gps[fixes[a]].speedKmh - gps[fixes[b]].speedKmh <= o.hardBrakeKmh) continue;
      const int p = peakIn(ta, tb);
      const double at = p >= 0 ? st[static_cast<size_t>(p)] / fps : (ta + tb) / 2;
      found.push_back({ta, tb, at, p >= 0 ? dev[static_cast<size_t>(p)] : 0.0, false, true,
                       static_cast<int>(fixes[a]), static_cast<int>(fixes[b]),
                       gps[fixes[a]].speedKmh - gps[fixes[b]].speedKmh});
    }
  }

  // Merge by time: a candidate less than 2 s after the event being built,
  // or within its span (one braking seen from several pairs of fixes),
  // joins it; the larger deviation names the moment.
  std::sort(found.begin(), found.end(), [](const Candidate& x, const Candidate& y) { return x.at < y.at; });
  std::vector<Candidate> merged;
  for (const Candidate& c : found) {
    if (!merged.empty() && (c.at - merged.back().at < o.mergeSeconds || c.from <= merged.back().to)) {
      Candidate& m = merged.back();
      m.from = std::min(m.from, c.from);
      m.to = std::max(m.to, c.to);
      if (c.deviation > m.deviation) {
        m.deviation = c.deviation;
        m.at = c.at;
      }
      if (c.brakeFrom >= 0 && (m.brakeFrom < 0 || c.brakeDrop > m.brakeDrop)) {
        m.brakeFrom = c.brakeFrom;
        m.brakeTo = c.brakeTo;
        m.brakeDrop = c.brakeDrop;
      }
      m.jolt = m.jolt || c.jolt;
      m.hardBraking = m.hardBraking || c.hardBraking;
    } else {
      merged.push_back(c);
    }
  }

  std::vector<RecordingEvent> events;
  for (const Candidate& c : merged) {
    RecordingEvent e;
    e.seconds = c.at;
    e.frame = static_cast<uint32_t>(std::max(0.0, std::floor(c.at * fps + 0.5)));
    e.deviationG = c.deviation;
    e.jolt = c.jolt;
    e.hardBraking = c.hardBraking;
    // Per axis, the reading farthest from rest within the event's span.
    double far[3] = {-1, -1, -1};
    for (size_t i = 0; i < samples.size(); ++i) {
      const double t = st[i] / fps;
      if (t < c.from || t > c.to) continue;
      const double v[3] = {static_cast<double>(samples[i].x), static_cast<double>(samples[i].y),
                           static_cast<double>(samples[i].z)};
      for (int a = 0; a < 3; ++a)
        if (std::fabs(v[a] - rest[a]) > far[a]) {
          far[a] = std::fabs(v[a] - rest[a]);
          e.peakG[a] = v[a] / kRawPerG;
        }
    }
    // Hard braking gives the speeds of its largest drop; other events the
    // speeds over the 3 s around the moment: the first fix of the 1.5 s
    // before it and the last fix of the 1.5 s after it.
    int before = c.brakeFrom, after = c.brakeTo;
    if (before < 0)
      for (size_t f : fixes) {
        const double t = gt[f] / fps;
        if (before < 0 && t >= c.at - 1.5 && t <= c.at) before = static_cast<int>(f);
        if (t >= c.at && t <= c.at + 1.5) after = static_cast<int>(f);
      }
    if (before >= 0 && after >= 0) {
      e.hasSpeed = true;
      e.speedBeforeKmh = gps[static_cast<size_t>(before)].speedKmh;
      e.speedAfterKmh = gps[static_cast<size_t>(after)].speedKmh;
    }
    events.push_back(e);
  }
  return events;
}

}  // namespace zm
