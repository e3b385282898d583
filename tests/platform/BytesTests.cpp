/*
 * Checks little-endian byte helpers and a bounded reader whose first overrun makes it fail for
 * good, even after seeking back.
 */
#include <gtest/gtest.h>

#include "Bytes.h"

using namespace zm;

TEST(Bytes, LittleEndianRoundTrip) {
  uint8_t b[8] = {};
  put_le16(b, 0xAA55);
  EXPECT_EQ(b[0], 0x55);
  EXPECT_EQ(b[1], 0xAA);
  put_le32(b, 0x8000000);
  EXPECT_EQ(get_le32(b), 0x8000000u);
  put_le64(b, 0x123456789ABCDEF0ull);
  EXPECT_EQ(get_le64(b), 0x123456789ABCDEF0ull);
}

TEST(ByteReader, OverrunSetsStickyErrorAndYieldsZeros) {
  const uint8_t data[6] = {1, 0, 2, 0, 0, 0};
  ByteReader r(data, sizeof data);
  EXPECT_EQ(r.u16(), 1);
  EXPECT_EQ(r.u32(), 2u);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.u16(), 0);  // past the end
  EXPECT_FALSE(r.ok());
  r.seek(0);
  EXPECT_FALSE(r.ok());  // sticky
  ByteReader s(data, sizeof data);
  // One of six bytes remains, so a read of four must zero the whole output instead of copying a
  // part.
  s.skip(5);
  uint8_t out[4] = {9, 9, 9, 9};
  s.bytes(out, 4);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0);
}
