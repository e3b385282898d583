#include "FormatCommands.h"

namespace zm {

void AddFormatCommands(std::vector<CommandSpec>* commands) { (void)commands; }

}  // namespace zm
