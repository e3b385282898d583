// libavcodec's own log goes to the trace writer (warnings and errors only),
// so a codec complaint about a bad frame lands next to our own trace lines.
#pragma once

namespace zm {

// Installs the log callback; safe to call from any thread, any number of
// times (only the first call installs it).
void RouteCodecLogToTrace();

}  // namespace zm
