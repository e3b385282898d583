#pragma once

#include "CommandLine.h"

namespace zm {

int RunProbe(const ParsedArgs& args);
int RunAudio(const ParsedArgs& args);
int RunSnapshot(const ParsedArgs& args);

}  // namespace zm
