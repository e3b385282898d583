// A host storage for tests: the system's own, with every raw transfer
// counted, and chosen transfers failed or cut short. It can also act as a
// counterfeit card: claim a size it does not have and wrap every transfer
// round onto the start of what it really holds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "LinuxHostStorage.h"

namespace zm::test {

class TestHost : public LinuxHostStorage {
 public:
  struct Counters {
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    std::atomic<int> opens{0};
    std::atomic<int> failReadAt{0};   // 1-based read number to fail; 0 never
    std::atomic<int> failWriteAt{0};
    std::atomic<bool> shortTransfers{false};  // failing transfers move half, then fail
    std::atomic<int> denyOpen{0};     // errno returned by every open, 0 = allow
    std::atomic<int> failWritesFrom{0};  // 1-based write number from which every write fails; 0 never
    std::atomic<int64_t> claimBytes{0};  // size the handles report; 0 = the real one
    std::atomic<int64_t> wrapBytes{0};   // transfers land at offset modulo this; 0 = where asked
  };

  TestHost() : m_c(std::make_shared<Counters>()) {}
  // Transfers failed on purpose so far, by every test host of the process.
  static std::atomic<int>& Injected() {
    static std::atomic<int> n{0};
    return n;
  }
  Counters& counters() { return *m_c; }

  std::unique_ptr<RawHandle> OpenDrive(int number, Access access, unsigned flags, int* err) override {
    if (int e = m_c->denyOpen.load()) { *err = e; return nullptr; }
    return Wrap(LinuxHostStorage::OpenDrive(number, access, flags, err));
  }
  std::unique_ptr<RawHandle> OpenPath(const std::string& path, Access access, unsigned flags,
                                      int* err) override {
    if (int e = m_c->denyOpen.load()) { *err = e; return nullptr; }
    return Wrap(LinuxHostStorage::OpenPath(path, access, flags, err));
  }

 private:
  class Handle : public RawHandle {
   public:
    Handle(std::unique_ptr<RawHandle> inner, std::shared_ptr<Counters> c)
        : m_inner(std::move(inner)), m_c(std::move(c)) {}
    bool ReadAt(int64_t off, void* buf, size_t n, int* err) override {
      const int k = ++m_c->reads;
      if (k == m_c->failReadAt.load()) return Fail(off, buf, n, err, false);
      return Wrapped(off, static_cast<uint8_t*>(buf), n, [&](int64_t o, uint8_t* p, size_t len) {
        return m_inner->ReadAt(o, p, len, err);
      });
    }
    bool WriteAt(int64_t off, const void* buf, size_t n, int* err) override {
      const int k = ++m_c->writes;
      const int from = m_c->failWritesFrom.load();
      if (k == m_c->failWriteAt.load() || (from > 0 && k >= from))
        return Fail(off, const_cast<void*>(buf), n, err, true);
      return Wrapped(off, static_cast<uint8_t*>(const_cast<void*>(buf)), n, [&](int64_t o, uint8_t* p, size_t len) {
        return m_inner->WriteAt(o, p, len, err);
      });
    }
    bool Flush(int* err) override { return m_inner->Flush(err); }
    int64_t SizeBytes(int* err) override {
      const int64_t claim = m_c->claimBytes.load();
      return claim > 0 ? claim : m_inner->SizeBytes(err);
    }
    uint64_t DiskId() override { return m_inner->DiskId(); }

   private:
    // Splits a transfer where it crosses the wrap size.
    template <class Fn>
    bool Wrapped(int64_t off, uint8_t* p, size_t n, Fn&& fn) {
      const int64_t wrap = m_c->wrapBytes.load();
      if (wrap <= 0) return fn(off, p, n);
      while (n > 0) {
        const int64_t o = off % wrap;
        const size_t len = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), wrap - o));
        if (!fn(o, p, len)) return false;
        off += static_cast<int64_t>(len);
        p += len;
        n -= len;
      }
      return true;
    }
    bool Fail(int64_t off, void* buf, size_t n, int* err, bool write) {
      ++Injected();
      if (m_c->shortTransfers.load() && n >= 2) {
        int ignored = 0;
        if (write) m_inner->WriteAt(off, buf, n / 2, &ignored);
        else m_inner->ReadAt(off, buf, n / 2, &ignored);
      }
      *err = EIO;
      return false;
    }
    std::unique_ptr<RawHandle> m_inner;
    std::shared_ptr<Counters> m_c;
  };

  std::unique_ptr<RawHandle> Wrap(std::unique_ptr<RawHandle> h) {
    if (!h) return nullptr;
    ++m_c->opens;
    return std::make_unique<Handle>(std::move(h), m_c);
  }

  std::shared_ptr<Counters> m_c;
};

// Records how many transfers were failed on purpose while it lived as the
// test's "faultRuns" property (--gtest_output=xml), for the reliability
// report.
class InjectionTally {
 public:
  InjectionTally() : m_start(TestHost::Injected().load()) {}
  ~InjectionTally() { ::testing::Test::RecordProperty("faultRuns", TestHost::Injected().load() - m_start); }

 private:
  int m_start;
};

// Installs a host for the lifetime of the object.
class ScopedHost {
 public:
  explicit ScopedHost(HostStorage* h) { SetHost(h); }
  ~ScopedHost() { SetHost(nullptr); }
};

}  // namespace zm::test
