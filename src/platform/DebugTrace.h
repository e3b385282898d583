// The trace writer: one formatted line (at most 511 characters) to the debug
// output and, once it is open, to the debug log file. Tracing never changes
// behaviour; callers must never pass a password or a password digest.
#pragma once

#include <functional>
#include <string>

namespace zm {

void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Source-located trace: prefixes "file(line): " and goes to the debug output only.
void DebugTraceAt(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
#define ZM_TRACE(...) ::zm::DebugTraceAt(__FILE__, __LINE__, __VA_ARGS__)

// Path of the debug log: $ZM_DEBUG_LOG, else $XDG_STATE_HOME/zmplay/debug.txt,
// else ~/.local/state/zmplay/debug.txt.
std::string DebugLogPath();

// Opens (truncates) the debug log file; the first player facade does this.
// Returns false when the file cannot be created; tracing then goes on without it.
bool OpenDebugLog();
void CloseDebugLog();

// Test hook: receives every trace line (after formatting). Pass an empty
// function to remove it. Called on the tracing threads, possibly at once
// (a listener guards its own data); when this returns, the previous listener
// is no longer running. A listener must not set a listener.
void SetDebugTraceListener(std::function<void(const std::string&)> listener);

}  // namespace zm
