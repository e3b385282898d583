// An advisory lock on a card between the programs that use it: shared while
// a card is read, exclusive while anything writes to it, so that a format,
// a delete or a capacity check never runs beside another program's reads or
// writes. Taken on the card's device node or image file (flock), never
// waited for: a program that cannot have it is told at once who holds it.
//
// Within one process the locks of one card are counted: a write lock taken
// while the same process reads the card turns its lock exclusive, and
// giving the write lock back makes it shared again.
#pragma once

#include <memory>
#include <string>

namespace zm {

enum class CardUse { Read, Write };

class CardLock {
 public:
  // Takes the lock on `path`. Null when another process holds the card in a
  // way that conflicts; `holder` then says who ("zmcard delete, process
  // 1234", or "another program" when the system does not tell). A path that
  // cannot be opened gives a lock that holds nothing: the open that follows
  // reports the real error.
  static std::unique_ptr<CardLock> Take(const std::string& path, CardUse use, std::string* holder);

  ~CardLock();
  CardLock(const CardLock&) = delete;
  CardLock& operator=(const CardLock&) = delete;

  CardUse Use() const { return m_use; }

 private:
  struct Key {
    unsigned long long dev = 0, ino = 0;
    bool operator<(const Key& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
  };
  CardLock(Key key, CardUse use) : m_key(key), m_use(use) {}
  Key m_key;
  CardUse m_use;
  bool m_holds = false;
};

// Who holds a lock on the file with this device and inode, from the
// system's lock table ("zmplay, process 77"); empty when no one or unknown.
std::string CardLockHolder(const std::string& path);

}  // namespace zm
