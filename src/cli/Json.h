// A small JSON text builder for the tool's machine-readable output.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zm {

// The version of the documented schema every command's --json follows
// (docs/json.md); raised when a field changes its name or meaning.
constexpr int kJsonSchemaVersion = 1;

class JsonWriter {
 public:
  JsonWriter& BeginObject() { Sep(); m_out += '{'; m_first.push_back(true); return *this; }
  JsonWriter& EndObject() { m_out += '}'; m_first.pop_back(); return *this; }
  JsonWriter& BeginArray() { Sep(); m_out += '['; m_first.push_back(true); return *this; }
  JsonWriter& EndArray() { m_out += ']'; m_first.pop_back(); return *this; }
  JsonWriter& Key(const std::string& k) {
    Sep();
    Quote(k);
    m_out += ':';
    m_afterKey = true;
    return *this;
  }
  JsonWriter& String(const std::string& s) { Sep(); Quote(s); return *this; }
  JsonWriter& Int(int64_t v) { Sep(); m_out += std::to_string(v); return *this; }
  // A value already written as JSON text (e.g. by another writer).
  JsonWriter& Raw(const std::string& json) { Sep(); m_out += json; return *this; }
  JsonWriter& Bool(bool v) { Sep(); m_out += v ? "true" : "false"; return *this; }
  JsonWriter& Null() { Sep(); m_out += "null"; return *this; }
  // Shortest text that reads back as the same double ("C" style, never a comma).
  JsonWriter& Double(double v) {
    Sep();
    if (!std::isfinite(v)) { m_out += "null"; return *this; }
    char buf[32];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    m_out.append(buf, ec == std::errc() ? p : buf);
    return *this;
  }

  const std::string& str() const { return m_out; }

 private:
  void Sep() {
    if (m_afterKey) { m_afterKey = false; return; }
    if (!m_first.empty()) {
      if (!m_first.back()) m_out += ',';
      m_first.back() = false;
    }
  }
  // Bytes are taken as Latin-1, so card bytes above 0x7F stay visible and
  // the output is always valid UTF-8.
  void Quote(const std::string& s) {
    m_out += '"';
    for (unsigned char c : s) {
      switch (c) {
        case '"': m_out += "\\\""; break;
        case '\\': m_out += "\\\\"; break;
        case '\n': m_out += "\\n"; break;
        case '\r': m_out += "\\r"; break;
        case '\t': m_out += "\\t"; break;
        default:
          if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            m_out += buf;
          } else {
            m_out += static_cast<char>(c);
          }
      }
    }
    m_out += '"';
  }

  std::string m_out;
  std::vector<bool> m_first;
  bool m_afterKey = false;
};

// Every command's --json output is one object that starts with the schema's
// version, the command's name and a result word ("ok" unless the command
// says otherwise): see docs/json.md.
void SetJsonCommand(const std::string& name);
// The camera clock's offset from UTC for the times of this command's
// document, when the card holds it; unset, times carry no zone.
void SetJsonTimeZone(std::optional<int> hours);
// "+02:00" for the zone set, or "".
std::string JsonZoneSuffix();
// "2024-05-14 08:12:03" as ISO 8601 ("2024-05-14T08:12:03", with the zone
// when known); other text as it is.
inline std::string IsoTime(std::string text) {
  if (text.size() >= 19 && text[10] == ' ') {
    text[10] = 'T';
    text += JsonZoneSuffix();
  }
  return text;
}
// "messages": the engine's notices a command saw, each with its code, its
// name ("UM_JOB_DONE") and how often it came.
void WriteMessageCounts(JsonWriter& j, const std::map<uint32_t, int>& counts);
std::string JsonDocument(const std::string& json);
void PrintJsonDocument(const JsonWriter& j);

}  // namespace zm
