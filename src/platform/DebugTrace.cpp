#include "DebugTrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <chrono>
#include <thread>
#include <memory>

namespace zm {
namespace {

std::mutex g_mx;
FILE* g_log = nullptr;
// The listener is called with no lock of ours held (it may take its own
// locks); each call holds a reference, so that replacing the listener can
// wait until no call of the old one is running (its captures may be gone).
using Listener = std::function<void(const std::string&)>;
std::shared_ptr<const Listener> g_listener;

// The debug output is stderr, but only when ZM_TRACE is set: a command-line
// tool must not mix trace lines into what it prints.
bool DebugOutputOn() {
  static const bool on = [] {
    const char* v = std::getenv("ZM_TRACE");
    return v && *v && std::string(v) != "0";
  }();
  return on;
}

void Emit(const char* text, bool toFile) {
  std::shared_ptr<const Listener> listener;
  {
    std::lock_guard<std::mutex> lock(g_mx);
    if (DebugOutputOn()) std::fputs(text, stderr);
    if (toFile && g_log) {
      std::fputs(text, g_log);
      std::fflush(g_log);
    }
    listener = g_listener;
  }
  if (listener) (*listener)(text);
}

}  // namespace

void DebugTrace(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  Emit(buf, true);
}

void DebugTraceAt(const char* file, int line, const char* format, ...) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "%s(%d): ", file, line);
  if (n < 0 || n >= static_cast<int>(sizeof buf)) n = 0;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf + n, sizeof buf - n, format, ap);
  va_end(ap);
  Emit(buf, false);
}

std::string DebugLogPath() {
  if (const char* p = std::getenv("ZM_DEBUG_LOG"); p && *p) return p;
  std::string base;
  if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s) {
    base = s;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.local/state";
  } else {
    base = "/tmp";
  }
  return base + "/zmplay/debug.txt";
}

bool OpenDebugLog() {
  const std::string path = DebugLogPath();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  FILE* f = std::fopen(path.c_str(), "w");
  std::lock_guard<std::mutex> lock(g_mx);
  if (g_log) std::fclose(g_log);
  g_log = f;
  return f != nullptr;
}

void CloseDebugLog() {
  std::lock_guard<std::mutex> lock(g_mx);
  if (g_log) std::fclose(g_log);
  g_log = nullptr;
}

void SetDebugTraceListener(std::function<void(const std::string&)> listener) {
  std::shared_ptr<const Listener> old;
  {
    std::lock_guard<std::mutex> lock(g_mx);
    old = std::move(g_listener);
    g_listener = listener ? std::make_shared<const Listener>(std::move(listener)) : nullptr;
  }
  // Calls of the old listener that are still running end first.
  while (old && old.use_count() > 1) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

}  // namespace zm
