/*
 * Checks and prepares the places commands write to, asking the file system anew on each call.
 * MayWriteFile() first has MakeOutputFolder() create the folder, then looks for a file in the way,
 * so even a refusal can leave new folders behind; ExistingOutputs() only lists names.
 */
#include "OutputFiles.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zm {

namespace fs = std::filesystem;

bool MakeOutputFolder(const std::string& dir, std::string* why) {
  if (dir.empty()) return true;
  std::error_code ec;
  fs::create_directories(dir, ec);
  struct stat st {};
  // stat() decides, not `ec`: a folder that is there now is enough, and `ec` only supplies the
  // reason when it is not.
  if (::stat(dir.c_str(), &st) != 0) {
    *why = dir + ": " + (ec ? ec.message() : std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = dir + ": " + std::strerror(ENOTDIR);
    return false;
  }
  return true;
}

bool MayWriteFile(const std::string& path, bool force, std::string* why) {
  const fs::path p(path);
  if (p.has_parent_path() && !MakeOutputFolder(p.parent_path().string(), why)) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *why = path + ": " + std::strerror(EISDIR);
      return false;
    }
    if (!force) {
      *why = path + " exists (add --force to replace it)";
      return false;
    }
  }
  return true;
}

std::vector<std::string> ExistingOutputs(const std::string& dir, const std::string& prefix,
                                         const std::vector<std::string>& suffixes) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // The length test keeps prefix and suffix from sharing letters: "ab" and "bc" do not match
    // "abc", 3 being less than 4.
    for (const std::string& s : suffixes)
      if (name.size() >= prefix.size() + s.size() &&
          ::strcasecmp(name.c_str() + name.size() - s.size(), s.c_str()) == 0) {
        out.push_back(it->path().string());
        break;
      }
  }
  return out;
}

}  // namespace zm
