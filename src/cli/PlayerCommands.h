/*
 * Declares two command entry points that take the parsed arguments and return int.
 */
#pragma once

#include "CommandLine.h"

namespace zm {

int RunList(const ParsedArgs& args);
int RunPlay(const ParsedArgs& args);

}  // namespace zm
