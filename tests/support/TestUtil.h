// Small helpers shared by the tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "DebugTrace.h"

namespace zm::test {

// A fresh directory under $TMPDIR (or /tmp), removed with its content.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zmtest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) m_path = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Collects trace lines while alive.
class TraceCapture {
 public:
  TraceCapture() {
    SetDebugTraceListener([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(m_mx);
      m_lines.push_back(line);
    });
  }
  ~TraceCapture() { SetDebugTraceListener({}); }
  bool Contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_mx);
    for (const auto& l : m_lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(m_mx);
    return m_lines;
  }

 private:
  mutable std::mutex m_mx;
  std::vector<std::string> m_lines;
};

inline bool IsRoot() { return geteuid() == 0; }

// Creates (or empties) `path` as a sparse file of `bytes`; false on failure.
inline bool MakeSparseFile(const std::string& path, int64_t bytes) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, bytes) == 0;
  return ::close(fd) == 0 && ok;
}

// Runs a shell command (test set-up only: losetup, mount) and returns the
// first line it printed.
inline std::string ShellLine(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  char buf[512] = {};
  std::string out = fgets(buf, sizeof buf, p) ? buf : "";
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace zm::test
