// Where the commands write: one rule for all of them. Missing folders are
// made; a file in the way of a folder is refused; an existing file is only
// replaced when the user says --force.
#pragma once

#include <string>
#include <vector>

namespace zm {

// Makes `dir` and its missing parents. False, with the system's reason in
// `why`, when something that is not a folder is in the way or the system
// refuses.
bool MakeOutputFolder(const std::string& dir, std::string* why);

// `path` may be written: its folder is there (made when missing) and no
// file of that name exists, unless `force`.
bool MayWriteFile(const std::string& path, bool force, std::string* why);

// The files of `dir` whose names start with `prefix` and end with one of
// `suffixes` (compared without case): what a job writing numbered files
// ("G2024-05-14-08-12-03-0.avi") would replace.
std::vector<std::string> ExistingOutputs(const std::string& dir, const std::string& prefix,
                                         const std::vector<std::string>& suffixes);

}  // namespace zm
