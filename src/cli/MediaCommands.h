#pragma once

#include <string>

#include "CommandLine.h"

namespace zm {

// True when the file at `path` begins with a RIFF header.
bool LooksLikeAvi(const std::string& path);

int RunProbe(const ParsedArgs& args);
int RunAudio(const ParsedArgs& args);
int RunSnapshot(const ParsedArgs& args);

}  // namespace zm
