#include "RecordingSelector.h"

#include <strings.h>

#include <cctype>

namespace zm {
namespace {

bool AllDigits(const std::string& s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The forms a recording answers to: its path, its file name, and the file
// name without its extension.
bool Matches(const std::string& name, const std::string& path) {
  if (SameName(name, path)) return true;
  const size_t slash = path.find_last_of('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  if (SameName(name, file)) return true;
  const size_t dot = file.find_last_of('.');
  return dot != std::string::npos && dot > 0 && SameName(name, file.substr(0, dot));
}

// One end of a range: an order or a name.
int Position(const std::string& text, const std::vector<std::string>& names) {
  if (AllDigits(text)) {
    const long n = std::stol(text);
    return n < static_cast<long>(names.size()) ? static_cast<int>(n) : -1;
  }
  return FindRecordingByName(text, names);
}

}  // namespace

int FindRecordingByName(const std::string& name, const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i)
    if (Matches(name, names[i])) return static_cast<int>(i);
  return -1;
}

bool ParseRecordingRange(const std::string& text, const std::vector<std::string>& names, RecordingRange* out,
                         std::string* why) {
  const std::string limits =
      names.empty() ? std::string("the source holds no recording")
                    : "give an order 0 to " + std::to_string(names.size() - 1) + ", a range A-B of them, a name such as " +
                          names.front() + " or a range of names";
  // A whole name first: names of files in a folder may hold dashes.
  if (!AllDigits(text)) {
    if (const int at = FindRecordingByName(text, names); at >= 0) {
      *out = {at, 1};
      return true;
    }
  } else if (const int at = Position(text, names); at >= 0) {
    *out = {at, 1};
    return true;
  }
  // Then every dash as the split between two ends.
  for (size_t dash = text.find('-'); dash != std::string::npos; dash = text.find('-', dash + 1)) {
    const int a = Position(text.substr(0, dash), names);
    const int b = Position(text.substr(dash + 1), names);
    if (a < 0 || b < 0) continue;
    if (b < a) {
      *why = text + " runs backwards; " + limits;
      return false;
    }
    *out = {a, b - a + 1};
    return true;
  }
  *why = text + " names no recording of the source; " + limits;
  return false;
}

}  // namespace zm
