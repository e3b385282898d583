// What the card layer's results mean to the user.
#pragma once

#include <string>

namespace zm {

// The message the main window shows for an Init result.
std::string InitMessage(int code, const std::string& volume);
// One line on what went wrong, for the command-line tool.
std::string InitMeaning(int code);

}  // namespace zm
