/*
 * Holds the values the map page mirrors and renders them as pairs of input id and text. Ready,
 * Pause, SetMark and Sample change the state without sending anything; MapWindow follows each with
 * a push of the whole set from Inputs. LanguageIdOf supplies the language number given to the
 * constructor.
 */
#include "MapState.h"

#include <cstdio>

namespace zm {

MapState::MapState(int showInfo, uint16_t language) : m_showInfo(showInfo), m_language(language) {}

void MapState::Ready() {
  m_status = "ready";
  m_x = m_y = m_speed = 0;
  m_valid = 1;
}

void MapState::Pause() { m_status = "pause"; }

void MapState::SetMark() { m_status = "setmark"; }

void MapState::Sample(bool valid, double latitude, double longitude, double speedKmh, int showInfo) {
  m_showInfo = showInfo;
  m_valid = valid ? 1 : 0;
  if (valid) {
    m_x = longitude;
    m_y = latitude;
    m_speed = speedKmh;
  }
  // A pending mark overrides the values stored just above: position and speed become zero and the
  // fix counts as valid, even if this sample had none. The status turns "running" with the sample
  // after it.
  if (m_status == "setmark") {
    m_x = m_y = m_speed = 0;
    m_valid = 1;
    m_status = "ready";
  } else {
    m_status = "running";
  }
}

namespace {
// Shortest text that reads back as the same double (15 significant digits,
// like a dialog's number field).
std::string Number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}
}  // namespace

std::vector<std::pair<std::string, std::string>> MapState::Inputs() const {
  return {{"map_showInfo", std::to_string(m_showInfo)},
          {"map_valid", std::to_string(m_valid)},
          {"map_x", Number(m_x)},
          {"map_y", Number(m_y)},
          {"map_speed", Number(m_speed)},
          {"map_status", m_status},
          {"m_language", std::to_string(m_language)}};
}

uint16_t LanguageIdOf(const std::string& language, const std::string& country) {
  struct Row {
    const char* lang;
    const char* country;  // "" matches any
    uint16_t id;
  };
  static const Row kRows[] = {
      {"zh", "TW", 0x0404}, {"zh", "HK", 0x0C04}, {"zh", "MO", 0x1404}, {"zh", "", 0x0804},
      {"en", "GB", 0x0809}, {"en", "", 0x0409},   {"de", "", 0x0407},   {"fr", "", 0x040C},
      {"es", "", 0x0C0A},   {"it", "", 0x0410},   {"ja", "", 0x0411},   {"ko", "", 0x0412},
      {"nl", "", 0x0413},   {"pl", "", 0x0415},   {"pt", "BR", 0x0416}, {"pt", "", 0x0816},
      {"ru", "", 0x0419},   {"th", "", 0x041E},   {"tr", "", 0x041F},   {"cs", "", 0x0405},
      {"hu", "", 0x040E},   {"ar", "", 0x0401},   {"he", "", 0x040D},   {"vi", "", 0x042A},
  };
  // The first match wins, so country rows must precede their language's catch-all: zh with HK
  // gives 0x0C04, zh with SG falls through to 0x0804.
  for (const Row& r : kRows)
    if (language == r.lang && (!*r.country || country == r.country)) return r.id;
  return 0x0409;
}

}  // namespace zm
