// The card lock between programs. flock conflicts between open file
// descriptions, so a second open of the file stands in for another program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "CardLock.h"
#include "TestUtil.h"

using namespace zm;

namespace {

// Whether another program could have the card for `op` (LOCK_SH or LOCK_EX)
// right now; gives it straight back.
bool OtherCanLock(const std::string& path, int op) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool ok = ::flock(fd, op | LOCK_NB) == 0;
  ::close(fd);
  return ok;
}

class CardLockTest : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(m_card) << "card"; }
  test::TempDir m_dir;
  std::string m_card = m_dir / "card.img";
};

TEST_F(CardLockTest, ReadersShareWritersHaveTheCardAlone) {
  std::string holder;
  auto read = CardLock::Take(m_card, CardUse::Read, &holder);
  ASSERT_TRUE(read);
  EXPECT_TRUE(OtherCanLock(m_card, LOCK_SH));
  EXPECT_FALSE(OtherCanLock(m_card, LOCK_EX));
  {
    // The same program writing while it reads: its lock turns exclusive.
    auto write = CardLock::Take(m_card, CardUse::Write, &holder);
    ASSERT_TRUE(write);
    EXPECT_FALSE(OtherCanLock(m_card, LOCK_SH));
    auto second = CardLock::Take(m_card, CardUse::Read, &holder);
    EXPECT_TRUE(second);
  }
  // The write ended: shared again, and still held.
  EXPECT_TRUE(OtherCanLock(m_card, LOCK_SH));
  EXPECT_FALSE(OtherCanLock(m_card, LOCK_EX));
  read.reset();
  EXPECT_TRUE(OtherCanLock(m_card, LOCK_EX));
}

TEST_F(CardLockTest, AnotherProgramsLockRefusesAtOnce) {
  const int other = ::open(m_card.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_SH), 0);
  std::string holder;
  EXPECT_TRUE(CardLock::Take(m_card, CardUse::Read, &holder));
  EXPECT_FALSE(CardLock::Take(m_card, CardUse::Write, &holder));
  EXPECT_FALSE(holder.empty());

  // A refused upgrade keeps this program's read lock.
  auto read = CardLock::Take(m_card, CardUse::Read, &holder);
  ASSERT_TRUE(read);
  EXPECT_FALSE(CardLock::Take(m_card, CardUse::Write, &holder));
  ::close(other);
  EXPECT_FALSE(OtherCanLock(m_card, LOCK_EX));

  read.reset();
  const int writer = ::open(m_card.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  EXPECT_FALSE(CardLock::Take(m_card, CardUse::Read, &holder));
  ::close(writer);
  EXPECT_TRUE(CardLock::Take(m_card, CardUse::Write, &holder));
}

TEST_F(CardLockTest, APathThatCannotBeOpenedHoldsNothing) {
  std::string holder;
  auto lock = CardLock::Take(m_dir / "missing.img", CardUse::Write, &holder);
  EXPECT_TRUE(lock);  // the open that follows says what is wrong
  EXPECT_TRUE(OtherCanLock(m_card, LOCK_EX));
}

}  // namespace
