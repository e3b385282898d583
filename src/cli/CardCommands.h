#pragma once

#include "CommandLine.h"

namespace zm {

// Registers the cards named by --card and ZM_CARD_IMAGES. Prints refusals
// to stderr; returns false when one was refused.
bool RegisterCommonCards(const ParsedArgs& args);

int RunInfo(const ParsedArgs& args);
int RunCatalog(const ParsedArgs& args);

}  // namespace zm
