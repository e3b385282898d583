// What the map window tells its page: the position, speed and fix of the
// last GPS sample and the page state ("init", "ready", "pause", "running",
// "setmark"), as the text values of the page's hidden inputs. Plain logic,
// no widgets.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zm {

class MapState {
 public:
  // A new window: status "init", no position, a fix assumed.
  MapState(int showInfo, uint16_t language);

  // Playback stopped or a new source: position and speed cleared.
  void Ready();
  // A modal action or a group command is about to run.
  void Pause();
  // The current recording moved to another group: the next sample clears
  // the position instead of showing it.
  void SetMark();
  // One GPS sample of the frame on screen. Without a fix the last position
  // stays.
  void Sample(bool valid, double latitude, double longitude, double speedKmh, int showInfo);

  const std::string& Status() const { return m_status; }
  int Valid() const { return m_valid; }
  double X() const { return m_x; }  // longitude
  double Y() const { return m_y; }  // latitude
  double Speed() const { return m_speed; }
  int ShowInfo() const { return m_showInfo; }
  uint16_t Language() const { return m_language; }

  // The page's input ids with their text values, in a fixed order.
  std::vector<std::pair<std::string, std::string>> Inputs() const;

 private:
  int m_showInfo;
  uint16_t m_language;
  int m_valid = 1;
  double m_x = 0, m_y = 0, m_speed = 0;
  std::string m_status = "init";
};

// A 16-bit language id (primary language in the low ten bits, sub-language
// above) for an ISO 639 language and ISO 3166 country code, as the page's
// m_language input carries it; 0x0409 (English, United States) for one not
// in the table.
uint16_t LanguageIdOf(const std::string& language, const std::string& country);

}  // namespace zm
