#pragma once

#include <vector>

#include "CommandLine.h"

namespace zm {

// Appends the card-management subcommands of this file to the tool's table.
void AddSettingsCommands(std::vector<CommandSpec>* commands);

}  // namespace zm
