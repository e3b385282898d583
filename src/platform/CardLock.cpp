#include "CardLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace zm {
namespace {

// One card's lock in this process: one descriptor, and how many of the
// process's users read or write it.
struct Entry {
  int fd = -1;
  int readers = 0;
  int writers = 0;
};

std::mutex g_mutex;
std::map<std::pair<unsigned long long, unsigned long long>, Entry>& Table() {
  static auto* table = new std::map<std::pair<unsigned long long, unsigned long long>, Entry>;
  return *table;
}

std::string ProcessName(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string words;
  // The program's file name and, for the command-line tool, its command.
  size_t start = 0;
  for (int n = 0; n < 2 && start < all.size(); ++n) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    std::string word = all.substr(start, end - start);
    start = end + 1;
    if (n == 0) {
      const size_t slash = word.find_last_of('/');
      if (slash != std::string::npos) word = word.substr(slash + 1);
      words = word;
      if (word != "zmcard") break;
    } else if (!word.empty() && word[0] != '-') {
      words += " " + word;
    }
  }
  return words;
}

}  // namespace

std::string CardLockHolder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiting lock has
  // "->" after its number.
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string self = std::to_string(::getpid());
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    std::string number, kind, advisory, mode, pid, where;
    in >> number;
    if (!(in >> kind) || kind == "->") continue;
    if (!(in >> advisory >> mode >> pid >> where)) continue;
    unsigned major = 0, minor = 0;
    unsigned long long ino = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &ino) != 3) continue;
    if (ino != st.st_ino || major != ::major(st.st_dev) || minor != ::minor(st.st_dev)) continue;
    if (pid == self) continue;
    const std::string name = ProcessName(pid);
    return (name.empty() ? std::string("a program") : name) + ", process " + pid;
  }
  return {};
}

std::unique_ptr<CardLock> CardLock::Take(const std::string& path, CardUse use, std::string* holder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unique_ptr<CardLock>(new CardLock(Key{}, use));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    ::close(fd);
    return std::unique_ptr<CardLock>(new CardLock(Key{}, use));
  }
  const Key key{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
  std::lock_guard<std::mutex> lock(g_mutex);
  Entry& e = Table()[{key.dev, key.ino}];
  const bool fresh = e.fd < 0;
  if (fresh) e.fd = fd; else ::close(fd);
  // The mode the descriptor must have with this user added.
  const bool exclusive = e.writers > 0 || use == CardUse::Write;
  const bool change = fresh || (exclusive && e.writers == 0);
  if (change && ::flock(e.fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    const int err = errno;
    if (holder) {
      *holder = err == EWOULDBLOCK ? CardLockHolder(path) : std::string();
      if (holder->empty()) *holder = "another program";
    }
    if (fresh) {
      ::close(e.fd);
      Table().erase({key.dev, key.ino});
    } else {
      // A refused change from shared to exclusive drops the shared lock on
      // the way: the process's readers keep theirs.
      ::flock(e.fd, LOCK_SH | LOCK_NB);
    }
    // Locks are not supported on this file system: nothing to hold.
    if (err != EWOULDBLOCK) return std::unique_ptr<CardLock>(new CardLock(Key{}, use));
    return nullptr;
  }
  (use == CardUse::Write ? e.writers : e.readers)++;
  std::unique_ptr<CardLock> out(new CardLock(key, use));
  out->m_holds = true;
  return out;
}

CardLock::~CardLock() {
  if (!m_holds) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Table().find({m_key.dev, m_key.ino});
  if (it == Table().end()) return;
  Entry& e = it->second;
  (m_use == CardUse::Write ? e.writers : e.readers)--;
  if (e.writers + e.readers == 0) {
    ::close(e.fd);  // gives the lock back
    Table().erase(it);
  } else if (m_use == CardUse::Write && e.writers == 0) {
    // Back to sharing with readers of other programs; cannot fail from
    // exclusive.
    ::flock(e.fd, LOCK_SH | LOCK_NB);
  }
}

}  // namespace zm
