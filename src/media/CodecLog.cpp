#include "CodecLog.h"

#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "DebugTrace.h"

namespace zm {
namespace {

void LogToTrace(void* avcl, int level, const char* fmt, va_list args) {
  if (level > AV_LOG_WARNING) return;
  // av_log may be called with partial lines; the prefix is printed only at
  // the start of a line, which this flag tracks per thread.
  thread_local int printPrefix = 1;
  char line[512];
  va_list copy;
  va_copy(copy, args);
  av_log_format_line2(avcl, level, fmt, copy, line, sizeof line, &printPrefix);
  va_end(copy);
  if (line[0]) DebugTrace("%s", line);
}

}  // namespace

void RouteCodecLogToTrace() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(LogToTrace); });
}

}  // namespace zm
