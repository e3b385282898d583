#pragma once

#include <vector>

#include "CommandLine.h"

namespace zm {

// Appends the capacity check and the recovery of deleted recordings.
void AddCardCheckCommands(std::vector<CommandSpec>* commands);

}  // namespace zm
