/*
 * Turns the JSON text a command has built into the finished document and prints it. A command
 * names itself with SetJsonCommand() and may set a zone; both stay in file-wide variables until
 * changed, so they must be set before the text that uses them is made. PrintJsonDocument() passes
 * the writer's text to JsonDocument(), which puts the common fields in front.
 */
#include "Json.h"

#include <cstdio>

#include "PlayerMessages.h"

namespace zm {
namespace {

std::string g_command;

// Whether the object `json` has `key` among its own (top-level) keys.
bool HasTopLevelKey(const std::string& json, const std::string& key) {
  const std::string quoted = "\"" + key + "\":";
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      // A backslash hides the byte after it, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      if (depth == 1 && json.compare(i, quoted.size(), quoted) == 0) return true;
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

}  // namespace

void SetJsonCommand(const std::string& name) { g_command = name; }

namespace {
std::optional<int> g_zoneHours;
}  // namespace

void SetJsonTimeZone(std::optional<int> hours) { g_zoneHours = hours; }

std::string JsonZoneSuffix() {
  if (!g_zoneHours) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:00", *g_zoneHours < 0 ? '-' : '+', *g_zoneHours < 0 ? -*g_zoneHours : *g_zoneHours);
  return buf;
}

void WriteMessageCounts(JsonWriter& j, const std::map<uint32_t, int>& counts) {
  j.Key("messages").BeginArray();
  for (const auto& [code, n] : counts) {
    j.BeginObject().Key("code").Int(code);
    j.Key("name");
    if (const char* name = MessageName(code)) j.String(name); else j.Null();
    j.Key("count").Int(n).EndObject();
  }
  j.EndArray();
}

std::string JsonDocument(const std::string& json) {
  if (json.empty() || json[0] != '{') return json;
  JsonWriter head;
  head.BeginObject().Key("schemaVersion").Int(kJsonSchemaVersion).Key("command").String(g_command);
  if (!HasTopLevelKey(json, "result")) head.Key("result").String("ok");
  std::string out = head.str();
  // The head is left open: {"a":1} loses its brace and follows after a comma, while {} (two bytes)
  // adds only the closing brace.
  out += json.size() > 2 ? "," + json.substr(1) : "}";
  return out;
}

void PrintJsonDocument(const JsonWriter& j) { std::printf("%s\n", JsonDocument(j.str()).c_str()); }

}  // namespace zm
