// What the card layer's results mean to the user.
#pragma once

#include <optional>
#include <string>

namespace zm {

// The message the main window shows for an Init result.
std::string InitMessage(int code, const std::string& volume);
// One line on what went wrong, for the command-line tool.
std::string InitMeaning(int code);
// What the command line says for an Init result: plain words, the system's
// reason where there is one.
std::string PlainInitText(int code, const std::string& card);

// A card that refuses writing (its lock switch on, a read-only device or
// image): the plain fact and the toolbox's own advice.
std::string WriteProtectedMessage();

// Said when the card went away while a command read or wrote it.
inline constexpr const char* kCardRemovedText = "the card was removed";

// True when CARD is gone: the node or image no longer exists, or a device
// has no medium (size 0) or cannot read its first sector. Looks past the
// host's cache where it can.
bool CardRemoved(const std::string& card);

// The camera clock's offset from UTC in hours as the card holds it (its
// time zone setting), or unknown.
std::optional<int> CardZoneHours(const std::string& card);

// Prints to stderr why Init refused CARD: its message and meaning, or that
// the card was removed.
void PrintInitFailure(const std::string& card, int result);

// True when a regular file can be a camera card image: at least the PC
// partition and the camera partition's boot sector, and a boot signature in
// sector 0. Says why not otherwise.
bool LooksLikeCardImage(const std::string& path, std::string* why);

}  // namespace zm
