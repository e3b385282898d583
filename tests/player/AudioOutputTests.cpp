/*
 * Drives the audio output against a null sound device whose time is a counter moved by hand, so
 * latencies and the exact bytes heard can be compared without real waiting. Chunks go through
 * Process into a ring of sixty one-second blocks; moving the clock lets the device consume them,
 * and TakePlayed hands back and empties the record of what was heard. The writer's position lives
 * in CAudioCtx and the play cursor in the device, and the distance between them decides latency,
 * stopping and wrapping. The device is tested by itself first, because the later tests take its
 * cursor and record as the measure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "Bytes.h"
#include "CAudioCtx.h"
#include "ImaAdpcm.h"
#include "NullSoundDevice.h"
#include "TestUtil.h"

using namespace zm;

namespace {

// The unit of nearly all expected values: 8080 samples of 2 bytes make 16160 bytes a second, so
// 500 ms is 8080 bytes and 1 ms is 16.16 bytes.
constexpr uint32_t kBlock = 16160;       // one second at 8080 Hz, 16-bit mono
constexpr uint32_t kRing = kBlock * 60;

// Time stands still until Ms is called, so calls between two steps happen at the same instant. The
// counter is atomic because the threaded test moves it while another thread may be reading it
// through the device.
struct ManualClock {
  std::atomic<int64_t> ns{0};
  void Ms(int64_t ms) { ns += ms * 1000000; }
};

// Runs of equal bytes: (value, length), in order.
using Runs = std::vector<std::pair<int, size_t>>;
// Neighbouring chunks with the same label merge into one run, so a test that must tell chunks
// apart gives them different labels. Label 0 is avoided for sound because 0 is what 16-bit silence
// looks like in the record.
Runs RunsOf(const std::vector<uint8_t>& bytes) {
  Runs runs;
  for (uint8_t b : bytes) {
    if (!runs.empty() && runs.back().first == b)
      ++runs.back().second;
    else
      runs.push_back({b, 1});
  }
  return runs;
}

// One second of PCM whose every byte is `label`, so the played record
// shows which chunk played when.
std::vector<uint8_t> Labelled(uint8_t label, uint32_t bytes = kBlock) { return std::vector<uint8_t>(bytes, label); }

// The frame borrows the payload's memory and does not own it: the vector must outlive the frame
// and must not be resized while the frame is in use. Taking a non-const reference keeps
// temporaries from being passed.
_frame_t AudioFrame(std::vector<uint8_t>& payload, uint32_t ftype = ft_imaadpcm) {
  _frame_t f;
  f.pData = payload.data();
  f.fsize = static_cast<uint32_t>(payload.size());
  f.ftype = ftype;
  return f;
}

// Encodes one second of a sine tone in the camera's block layout. With 256-byte blocks of 505
// samples, 16 blocks hold exactly 8080 samples, so the result decodes to one full second. The
// amplitude of 9000 stays well inside 16 bits.
std::vector<uint8_t> AdpcmSecond(double hz) {
  std::vector<int16_t> pcm(kCameraSampleRate);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * hz * i / 8080));
  return ImaAdpcmEncode(pcm.data(), pcm.size(), kCameraAdpcmBlock);
}

// Member order matters: the device's callback reads clock, and audio holds on to dev after Open.
// Destruction runs in reverse, so audio goes before the device and the device before the clock.
class AudioOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(audio.Open(&dev));
    dev.RecordPlayed(true);
  }

  // Feeds one chunk and returns the latency it reported (checks success).
  int Feed(std::vector<uint8_t> payload, uint32_t ftype = ft_imaadpcm) {
    // A start value no test expects, so a Process that leaves the latency unwritten shows up in
    // the caller's comparison. The payload was taken by value to keep the borrowed bytes alive
    // through the call.
    int latency = -7;
    const _frame_t f = AudioFrame(payload, ftype);
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value.
    EXPECT_EQ(audio.Process(f, &latency), 0);
    return latency;
  }

  ManualClock clock;
  NullSoundDevice dev{[this] { return clock.ns.load(); }};
  CAudioCtx audio;
  test::TraceCapture trace;
};

}  // namespace

TEST(NullSoundDeviceTest, CursorFollowsTheClockAndWrapsRound) {
  ManualClock clock;
  NullSoundDevice dev([&] { return clock.ns.load(); });
  ASSERT_EQ(dev.Open(), SoundResult::Ok);
  ASSERT_EQ(dev.CreateBuffer(SoundFormat{1, 8080, 16}, 4 * kBlock), SoundResult::Ok);
  dev.RecordPlayed(true);
  // Gives each second of the four-second ring its own value, 1 to 4, so the record shows which
  // part of the ring was played.
  for (uint8_t i = 0; i < 4; ++i) {
    SoundLock l;
    ASSERT_EQ(dev.Lock(i * kBlock, kBlock, &l), SoundResult::Ok);
    ASSERT_EQ(l.bytes1, kBlock);
    std::fill(l.part1, l.part1 + l.bytes1, static_cast<uint8_t>(i + 1));
    ASSERT_EQ(dev.Unlock(l), SoundResult::Ok);
  }
  // Starts away from 0, so the expected 0 has to come from the device.
  uint32_t cursor = 99;
  clock.Ms(5000);  // stopped: nothing moves
  ASSERT_EQ(dev.GetPlayCursor(&cursor), SoundResult::Ok);
  EXPECT_EQ(cursor, 0u);

  ASSERT_EQ(dev.Play(), SoundResult::Ok);
  clock.Ms(500);
  dev.GetPlayCursor(&cursor);
  EXPECT_EQ(cursor, kBlock / 2);
  // 4.5 s of play is 72720 bytes; less one ring of 64640 that leaves the cursor at 8080 again.
  // PlayedBytes keeps counting across the wrap, which tells the two moments apart.
  clock.Ms(4000);
  dev.GetPlayCursor(&cursor);
  EXPECT_EQ(cursor, kBlock / 2);  // once round the ring
  EXPECT_EQ(dev.PlayedBytes(), 4 * kBlock + kBlock / 2);

  ASSERT_EQ(dev.Stop(), SoundResult::Ok);
  clock.Ms(10000);
  dev.GetPlayCursor(&cursor);
  EXPECT_EQ(cursor, kBlock / 2);
  // Play resumes in the fourth second: 48480 plus 20200 bytes for 1.25 s is 68680, which wraps to
  // 4040. Moving the cursor leaves the earlier record in place, so both stretches appear in one
  // list.
  ASSERT_EQ(dev.SetPlayCursor(3 * kBlock), SoundResult::Ok);
  ASSERT_EQ(dev.Play(), SoundResult::Ok);
  clock.Ms(1250);
  dev.GetPlayCursor(&cursor);
  EXPECT_EQ(cursor, kBlock / 4);

  // Played in order: 1 2 3 4 1(half) | 4 1(quarter).
  const Runs expected = {{1, kBlock}, {2, kBlock}, {3, kBlock}, {4, kBlock}, {1, kBlock / 2},
                         {4, kBlock},  {1, kBlock / 4}};
  EXPECT_EQ(RunsOf(dev.TakePlayed()), expected);

  // A lock across the end comes in two pieces; both land where they belong.
  SoundLock l;
  // Starts at 48488 of 64640, so 16152 bytes fit before the end and the remaining 8 go to the
  // ring's start.
  ASSERT_EQ(dev.Lock(3 * kBlock + 8, kBlock, &l), SoundResult::Ok);
  EXPECT_EQ(l.bytes1, kBlock - 8);
  EXPECT_EQ(l.bytes2, 8u);
  std::fill(l.part1, l.part1 + l.bytes1, 7);
  std::fill(l.part2, l.part2 + l.bytes2, 9);
  ASSERT_EQ(dev.Unlock(l), SoundResult::Ok);
  // Playing from 8 bytes before the locked range shows the old 4s up to its edge, then the 7s,
  // then the 9s after the wrap. A piece written to the wrong place would change the length or
  // order of these runs.
  ASSERT_EQ(dev.SetPlayCursor(3 * kBlock), SoundResult::Ok);
  clock.Ms(1001);  // a little past one second: 8 + 16152 + the next 8
  const Runs wrapped = RunsOf(dev.TakePlayed());
  ASSERT_GE(wrapped.size(), 3u);
  EXPECT_EQ(wrapped[0], std::make_pair(4, size_t{8}));
  EXPECT_EQ(wrapped[1], std::make_pair(7, size_t{kBlock - 8}));
  EXPECT_EQ(wrapped[2].first, 9);

  // A frame of a stereo format is never split by the cursor.
  ASSERT_EQ(dev.CreateBuffer(SoundFormat{2, 44100, 16}, 44100 * 4), SoundResult::Ok);
  ASSERT_EQ(dev.Play(), SoundResult::Ok);
  clock.Ms(1);  // 44.1 frames
  dev.GetPlayCursor(&cursor);
  EXPECT_EQ(cursor, 44u * 4);
}

// Walks the device through its states: not open, open without a buffer, buffer ready, locked, lost
// and restored. The order counts, since the same call gives a different result in each state.
TEST(NullSoundDeviceTest, RefusesBadCallsAndLosesItsBufferOnDemand) {
  ManualClock clock;
  NullSoundDevice dev([&] { return clock.ns.load(); });
  uint32_t cursor = 0;
  SoundLock l;
  EXPECT_EQ(dev.CreateBuffer(SoundFormat{}, kBlock), SoundResult::NoDevice);
  ASSERT_EQ(dev.Open(), SoundResult::Ok);
  EXPECT_EQ(dev.Play(), SoundResult::NoBuffer);
  EXPECT_EQ(dev.GetPlayCursor(&cursor), SoundResult::NoBuffer);
  EXPECT_EQ(dev.Lock(0, 4, &l), SoundResult::NoBuffer);
  EXPECT_EQ(dev.CreateBuffer(SoundFormat{1, 8080, 4}, kBlock), SoundResult::BadArgument);
  // 16161 bytes is not a whole number of 2-byte frames, so this size is refused although the
  // format itself is fine.
  EXPECT_EQ(dev.CreateBuffer(SoundFormat{1, 8080, 16}, kBlock + 1), SoundResult::BadArgument);
  EXPECT_EQ(dev.CreateBuffer(SoundFormat{1, 8080, 16}, 0), SoundResult::BadArgument);
  EXPECT_FALSE(dev.HasBuffer());

  ASSERT_EQ(dev.CreateBuffer(SoundFormat{1, 8080, 8}, kBlock), SoundResult::Ok);
  // Offsets run from 0 to size minus 1, so an offset equal to the ring size is already outside;
  // the same holds for SetPlayCursor below. A length may equal the ring size but not exceed it.
  EXPECT_EQ(dev.Lock(kBlock, 4, &l), SoundResult::BadArgument);
  EXPECT_EQ(dev.Lock(0, kBlock + 1, &l), SoundResult::BadArgument);
  EXPECT_EQ(dev.SetPlayCursor(kBlock), SoundResult::BadArgument);
  // Volume runs from -10000 to 0, and these two values lie one step outside either end.
  EXPECT_EQ(dev.SetVolume(1), SoundResult::BadArgument);
  EXPECT_EQ(dev.SetVolume(-10001), SoundResult::BadArgument);
  ASSERT_EQ(dev.SetVolume(-2500), SoundResult::Ok);
  EXPECT_EQ(dev.Volume(), -2500);
  ASSERT_EQ(dev.Lock(0, 4, &l), SoundResult::Ok);
  SoundLock again;
  EXPECT_EQ(dev.Lock(0, 4, &again), SoundResult::Failed);  // one lock at a time
  // An empty lock is refused without releasing the one being held, which is why the real Unlock
  // still succeeds afterwards.
  EXPECT_EQ(dev.Unlock(SoundLock{}), SoundResult::BadArgument);
  ASSERT_EQ(dev.Unlock(l), SoundResult::Ok);

  // A new 8-bit ring is unsigned silence.
  dev.RecordPlayed(true);
  ASSERT_EQ(dev.Play(), SoundResult::Ok);
  clock.Ms(100);
  dev.LoseBuffer();
  EXPECT_FALSE(dev.IsPlaying());
  EXPECT_EQ(dev.Lock(0, 4, &l), SoundResult::BufferLost);
  EXPECT_EQ(dev.Play(), SoundResult::BufferLost);
  // At 8-bit mono 100 ms is 808 bytes. The 100 ms spent lost are not made up later: after Restore
  // another 808 follow, giving the 1616 bytes of silence in the record.
  clock.Ms(100);
  EXPECT_EQ(dev.PlayedBytes(), 808u);  // nothing plays while lost
  ASSERT_EQ(dev.Restore(), SoundResult::Ok);
  EXPECT_TRUE(dev.IsPlaying());  // back as it was
  clock.Ms(100);
  EXPECT_EQ(RunsOf(dev.TakePlayed()), (Runs{{0x80, 1616}}));
  // With false the loss is permanent: Restore fails and the buffer goes on reporting itself lost.
  dev.LoseBuffer(false);
  EXPECT_EQ(dev.Restore(), SoundResult::Failed);
  EXPECT_EQ(dev.Lock(0, 4, &l), SoundResult::BufferLost);
}

TEST_F(AudioOutput, FirstChunkAfterAFlushStartsPlayWithLatencyZero) {
  EXPECT_EQ(audio.BlockSize(), kBlock);
  EXPECT_EQ(audio.Blocks(), 60u);
  EXPECT_EQ(dev.BufferBytes(), kRing);
  EXPECT_EQ(dev.Format(), (SoundFormat{1, 8080, 16}));

  // Set before anything plays; the check after the first chunk shows that starting play applies it
  // to the device.
  EXPECT_TRUE(audio.SetVolume(-300));
  EXPECT_EQ(Feed(Labelled(1)), 0);
  EXPECT_TRUE(audio.Playing());
  EXPECT_TRUE(dev.IsPlaying());
  EXPECT_EQ(dev.Volume(), -300);
  EXPECT_TRUE(trace.Contains("CAudioCtx::Process Audio start to play ~~~~~~~~~~~~ \n"));
  // Latency is taken before the new chunk is added: 1000 ms were queued, 400 have played, 600
  // remain.
  clock.Ms(400);
  EXPECT_EQ(Feed(Labelled(2)), 600);

  EXPECT_TRUE(audio.SetVolume(-1200));  // reaches the device at once
  EXPECT_EQ(dev.Volume(), -1200);

  // Flush mutes the device and rewinds both positions to 0, but CAudioCtx keeps the chosen volume
  // apart from the device's, so that the next start can bring it back.
  audio.Flush();
  EXPECT_FALSE(audio.Playing());
  EXPECT_FALSE(dev.IsPlaying());
  EXPECT_EQ(dev.Volume(), -10000);
  EXPECT_EQ(audio.WritePos(), 0u);
  uint32_t cursor = 1;
  dev.GetPlayCursor(&cursor);
  EXPECT_EQ(cursor, 0u);
  EXPECT_EQ(audio.Volume(), -1200);

  clock.Ms(5000);
  EXPECT_EQ(Feed(Labelled(3)), 0);
  EXPECT_TRUE(dev.IsPlaying());
  EXPECT_EQ(dev.Volume(), -1200);  // the kept volume comes back with play
  clock.Ms(1000);
  // The first chunk was heard for 400 ms, 6464 bytes. Chunk 2 was queued but dropped by the flush,
  // and the five stopped seconds add nothing.
  EXPECT_EQ(RunsOf(dev.TakePlayed()), (Runs{{1, 6464}, {3, kBlock}}));
}

// Each expected latency is sound written so far minus time played. At the sixth step 5000 ms are
// written and 4500 played, leaving 500; at the seventh it is 6000 minus 5500.
TEST_F(AudioOutput, LatencyIsTheSoundQueuedAheadOfThePlayCursor) {
  struct Step {
    int advanceMs;
    int latency;
  };
  // Three chunks written and 1.5 s played leave 1.5 s queued, and so on.
  const Step steps[] = {{0, 0}, {0, 1000}, {0, 2000}, {1500, 1500}, {500, 2000}, {2500, 500}, {1000, 500}};
  uint8_t label = 1;
  for (const Step& s : steps) {
    clock.Ms(s.advanceMs);
    EXPECT_EQ(Feed(Labelled(label)), s.latency) << "chunk " << int(label);
    ++label;
  }
  // No chunk arrives after the seventh, so nothing checks for running dry and the device plays on
  // into the 1.5 s of untouched ring.
  clock.Ms(3000);  // 8.5 s since the start: all seven chunks, then the ring's silence
  const Runs expected = {{1, kBlock}, {2, kBlock}, {3, kBlock}, {4, kBlock}, {5, kBlock},
                         {6, kBlock}, {7, kBlock}, {0, kBlock + kBlock / 2}};
  EXPECT_EQ(RunsOf(dev.TakePlayed()), expected);
}

TEST_F(AudioOutput, ChunkPayloadsReachTheRingAsPcm) {
  // A payload of exactly one block is PCM already and is copied unchanged.
  std::vector<uint8_t> pcm(kBlock);
  std::mt19937 rng(5);
  for (auto& b : pcm) b = static_cast<uint8_t>(rng());
  // The frame type says ADPCM here too, so it is the payload's size of exactly one block that
  // marks it as PCM.
  Feed(pcm);
  // A camera chunk is decoded as IMA ADPCM.
  const std::vector<uint8_t> adpcm = AdpcmSecond(440);
  // Feed below depends on this size: a chunk of another length would not decode to one block and
  // would play as silence.
  ASSERT_EQ(adpcm.size(), kCameraAudioChunk);
  Feed(adpcm);
  clock.Ms(2000);
  std::vector<uint8_t> decoded(kBlock);
  ASSERT_EQ(ImaAdpcmDecode(adpcm.data(), decoded.data(), kCameraAudioChunk, kCameraAdpcmBlock, true), int(kBlock));
  std::vector<uint8_t> expected = pcm;
  expected.insert(expected.end(), decoded.begin(), decoded.end());
  EXPECT_EQ(dev.TakePlayed(), expected);

  // An 8-bit output takes the decoder's 8-bit samples as unsigned PCM, and
  // its silence is the middle value.
  ASSERT_TRUE(audio.SetFormat(CAudioCtx::kTagAdpcm, 1, 8080, 8));
  EXPECT_EQ(audio.BlockSize(), 8080u);
  dev.RecordPlayed(true);
  Feed(adpcm);
  // 4000 bytes hold 15 whole ADPCM blocks, 7575 samples, which falls short of the 8080-byte block.
  Feed(std::vector<uint8_t>(4000, 0x11));  // short: silence
  clock.Ms(2000);
  std::vector<uint8_t> narrow(8080);
  ASSERT_EQ(ImaAdpcmDecode(adpcm.data(), narrow.data(), kCameraAudioChunk, kCameraAdpcmBlock, false), 8080);
  // The decoder's 8-bit samples are signed; flipping the top bit moves them to unsigned, so 0
  // becomes 0x80, the same middle value used for the silence after it.
  for (auto& b : narrow) b ^= 0x80;
  narrow.insert(narrow.end(), 8080, 0x80);
  EXPECT_EQ(dev.TakePlayed(), narrow);
}

// A bad chunk still takes up its full second. If it were skipped, the following chunk would play a
// second early and sound would run ahead of the pictures.
TEST_F(AudioOutput, ChunkThatDoesNotDecodeToOneBlockPlaysAsSilence) {
  std::mt19937 rng(9);
  // At 505 samples a block, 15 blocks give 15150 bytes and 17 give 17170, one on each side of the
  // 16160 needed.
  for (uint32_t size : {4095u, 4352u, 8192u, 100u}) {  // 15, 17, 32 and no whole blocks
    SCOPED_TRACE(size);
    audio.Flush();
    dev.TakePlayed();
    // A capture of its own for each size, so a message from an earlier round can't satisfy the
    // check.
    test::TraceCapture t;
    std::vector<uint8_t> odd(size);
    for (auto& b : odd) b = static_cast<uint8_t>(rng());
    Feed(Labelled(1));
    Feed(odd);
    Feed(Labelled(3));
    EXPECT_EQ(audio.WritePos(), 3 * kBlock);
    EXPECT_TRUE(t.Contains("CAudioCtx::Process used!=DSB8_NOTIFY_SIZE \n"));
    clock.Ms(3000);
    EXPECT_EQ(RunsOf(dev.TakePlayed()), (Runs{{1, kBlock}, {0, kBlock}, {3, kBlock}}));
  }
}

TEST_F(AudioOutput, ChunkWithoutSoundKeepsItsSecondAsSilence) {
  // Two ways to have no sound: an audio frame with an empty payload, and a frame of another type.
  // The second carries a full block of 9s, which would be heard if the type were ignored.
  for (uint32_t ftype : {ft_imaadpcm, ft_mjpeg}) {
    SCOPED_TRACE(ftype);
    // Fill the first blocks, then start over: what the ring held before must
    // not play again in place of a missing chunk.
    audio.Flush();
    Feed(Labelled(1));
    Feed(Labelled(2));
    Feed(Labelled(3));
    audio.Flush();
    dev.TakePlayed();
    test::TraceCapture t;
    Feed(Labelled(4));
    int latency = -1;
    std::vector<uint8_t> payload = ftype == ft_imaadpcm ? std::vector<uint8_t>{} : Labelled(9);
    _frame_t gap = AudioFrame(payload, ftype);
    EXPECT_EQ(audio.Process(gap, &latency), 0);
    EXPECT_EQ(latency, 1000);
    EXPECT_EQ(audio.WritePos(), 2 * kBlock);
    EXPECT_TRUE(t.Contains("CAudioCtx::Process audio data ????? afrm.fsize"));
    Feed(Labelled(5));
    clock.Ms(3000);
    EXPECT_EQ(RunsOf(dev.TakePlayed()), (Runs{{4, kBlock}, {0, kBlock}, {5, kBlock}}));
  }
}

TEST_F(AudioOutput, SoundRunningDryStopsAndTheNextChunkPlaysFromTheStart) {
  Feed(Labelled(1));
  Feed(Labelled(2));
  // 2.5 s is 40400 bytes against 32320 written, the 8080 quoted in the message. Process notices
  // this when the next chunk arrives, then stops, rewinds and starts again with that chunk at
  // position 0.
  clock.Ms(2500);  // the cursor is half a second past the written sound
  EXPECT_EQ(Feed(Labelled(3)), 0);
  EXPECT_TRUE(trace.Contains("CAudioCtx::Process Stop playing, &&&&&&&&&&&&&&&&&&&& play pos 40400 > current pos "
                             "32320 ,  diff 8080\n"));
  EXPECT_TRUE(audio.Playing());
  EXPECT_EQ(audio.WritePos(), kBlock);
  uint32_t cursor = 1;
  dev.GetPlayCursor(&cursor);
  EXPECT_EQ(cursor, 0u);
  // Counted from the restart: one second was written and half of it has played.
  clock.Ms(500);
  EXPECT_EQ(Feed(Labelled(4)), 500);
  clock.Ms(1500);
  // 1, 2 and half a second of the ring's silence, then 3 and 4 from the start.
  EXPECT_EQ(RunsOf(dev.TakePlayed()), (Runs{{1, kBlock}, {2, kBlock}, {0, kBlock / 2}, {3, kBlock}, {4, kBlock}}));
}

TEST_F(AudioOutput, WriterMoreThanHalfTheRingAheadStopsPlay) {
  // The clock stands still, so each chunk adds a full second to the lead. The last pass finds 30
  // blocks, 484800 bytes, ahead: exactly half the ring, which is still allowed.
  for (int i = 0; i <= 30; ++i) EXPECT_EQ(Feed(Labelled(1)), i * 1000);  // 30 s ahead is still fine
  EXPECT_EQ(audio.WritePos(), 31 * kBlock);
  // Now 31 blocks, 500960 bytes, are ahead, over the half. Play restarts with this chunk, and the
  // 31 queued seconds are discarded unheard.
  EXPECT_EQ(Feed(Labelled(2)), 0);
  EXPECT_TRUE(trace.Contains("CAudioCtx::Process Stop playing, &&&&&&&&&&&&&&&&&&&& current pos 500960 > play pos 0 "
                             "too much , diff 500960\n"));
  EXPECT_TRUE(audio.Playing());
  EXPECT_EQ(audio.WritePos(), kBlock);
  clock.Ms(1000);
  EXPECT_EQ(RunsOf(dev.TakePlayed()), (Runs{{2, kBlock}}));
}

TEST_F(AudioOutput, WriterWrapsAfterSixtyBlocksAndTheSoundStaysInOrder) {
  // The second pass leaves out the chunk for the ring's last slot, since the silent path has to
  // wrap the write position just as the normal one does.
  for (bool lastSlotMissing : {false, true}) {
    SCOPED_TRACE(lastSlotMissing);
    audio.Flush();
    dev.TakePlayed();
    Feed(Labelled(1));
    EXPECT_EQ(Feed(Labelled(2)), 1000);
    Runs expected = {{1, kBlock}, {2, kBlock}};
    // One chunk per second keeps the writer one second ahead. Seventy labels take both writer and
    // cursor past the ring's end and on into reused slots.
    for (int label = 3; label <= 70; ++label) {
      clock.Ms(1000);
      const bool gap = lastSlotMissing && label == 60;
      EXPECT_EQ(Feed(gap ? std::vector<uint8_t>{} : Labelled(static_cast<uint8_t>(label))), 1000) << label;
      expected.push_back({gap ? 0 : label, kBlock});
      // Chunk 60 fills the last slot: the write position returns to 0 and WrapPos holds the ring
      // size while the cursor is still behind the end. Chunk 61 arrives at 59 s, before the cursor
      // wraps; chunk 62 arrives at 60 s, just as it has.
      if (label == 60) {
        EXPECT_EQ(audio.WritePos(), 0u);
        EXPECT_EQ(audio.WrapPos(), kRing);
      }
      if (label == 61) {
        EXPECT_EQ(audio.WrapPos(), kRing);  // the cursor is not yet round
      }
      if (label == 62) {
        EXPECT_EQ(audio.WrapPos(), 0u);  // the cursor went round too
      }
    }
    clock.Ms(2000);
    EXPECT_TRUE(audio.Playing());
    EXPECT_EQ(RunsOf(dev.TakePlayed()), expected);
  }
}

// Every case starts from a playing mono output at 8080 Hz with tag 17, so a rebuild also shows as
// play having stopped. The ring made by Open counts as the first.
TEST(AudioOutputFormat, SetFormatRebuildsTheRingOnlyForAnotherTagChannelCountOrRate) {
  struct Case {
    uint16_t tag, channels;
    uint32_t rate;
    uint16_t bits;
    bool ok;
    unsigned rings;      // rings the device made in all
    uint16_t bitsAfter;
    // One second in bytes at the resulting depth. It is worked out even when the format fails:
    // 8080 samples of 4 bits give 4040, and rate 0 gives 0.
    uint32_t blockAfter;
  };
  const Case cases[] = {
      {17, 1, 8080, 8, true, 1, 16, kBlock},        // bit depth alone: the old ring stays
      {17, 1, 8080, 4, true, 1, 16, kBlock},
      {17, 1, 16000, 16, true, 2, 16, 32000},
      {17, 1, 8000, 4, true, 2, 16, 16000},        // 4-bit IMA ADPCM plays as 16-bit
      {1, 1, 8080, 16, true, 2, 16, kBlock},
      {17, 2, 8080, 16, true, 2, 16, 2 * kBlock},  // a second of stereo is twice as long
      {1, 1, 11025, 8, true, 2, 8, 11025},
      {2, 1, 8080, 4, false, 1, 4, 4040},          // no 4-bit output
      {17, 1, 0, 16, false, 1, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tag << "/" << c.channels << "/" << c.rate << "/" << c.bits);
    ManualClock clock;
    NullSoundDevice dev([&] { return clock.ns.load(); });
    CAudioCtx audio;
    ASSERT_TRUE(audio.Open(&dev));
    std::vector<uint8_t> chunk = Labelled(1);
    int latency = 0;
    ASSERT_EQ(audio.Process(AudioFrame(chunk), &latency), 0);
    ASSERT_TRUE(dev.IsPlaying());

    EXPECT_EQ(audio.SetFormat(c.tag, c.channels, c.rate, c.bits), c.ok);
    EXPECT_EQ(dev.BuffersCreated(), c.rings);
    EXPECT_EQ(audio.Bits(), c.bitsAfter);
    EXPECT_EQ(audio.BlockSize(), c.blockAfter);
    // Bit depth is left out on purpose: asking for 8 bits with the same tag, channels and rate
    // succeeds, yet the output stays at 16 bits and goes on playing.
    const bool rebuilt = !(c.tag == 17 && c.channels == 1 && c.rate == 8080);
    EXPECT_EQ(audio.Playing(), !rebuilt);
    EXPECT_EQ(dev.IsPlaying(), !rebuilt);
    if (c.ok) {
      EXPECT_EQ(dev.BufferBytes(), c.blockAfter * 60);
      EXPECT_EQ(dev.Format(), (SoundFormat{c.channels, c.rate, c.bitsAfter}));
    } else {
      test::TraceCapture t;
      // A refused format leaves no ring behind, not even the old one, so chunks fail until a
      // usable format is set.
      EXPECT_FALSE(dev.HasBuffer());
      EXPECT_EQ(audio.Process(AudioFrame(chunk), &latency), -1);
      EXPECT_TRUE(t.Contains("CAudioCtx::Process ddsound init failed cuz no device or something \n"));
      // The same format again is tried again, not reported as working.
      EXPECT_FALSE(audio.SetFormat(c.tag, c.channels, c.rate, c.bits));
      // A usable format brings the output back.
      EXPECT_TRUE(audio.SetFormat(17, 1, 8080, 4));
      EXPECT_EQ(audio.Process(AudioFrame(chunk), &latency), 0);
    }
  }
}

namespace {

// Stereo IMA ADPCM as WAVE files carry it: every block starts with one
// header per channel, then 4-byte words of 8 samples, channel by channel.
// Built from one mono block of half the size per channel.
std::vector<uint8_t> InterleaveAdpcm(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right,
                                     uint32_t monoBlock) {
  std::vector<uint8_t> out;
  // Each mono block's first 4 bytes are its header, so alternating 4-byte pieces puts both headers
  // first and the sample words after them. This needs a block size divisible by 4 and a right
  // channel at least as long as the left; an incomplete last block is dropped.
  for (size_t b = 0; b + monoBlock <= left.size(); b += monoBlock)
    for (size_t word = 0; word < monoBlock; word += 4) {
      out.insert(out.end(), left.begin() + b + word, left.begin() + b + word + 4);
      out.insert(out.end(), right.begin() + b + word, right.begin() + b + word + 4);
    }
  return out;
}

}  // namespace

TEST(AudioOutputChannels, StereoAndMonoSecondsReachTheDeviceWholeAndInterleaved) {
  struct Case {
    uint16_t tag, channels;
    uint32_t rate;
    uint16_t bits;
    // Each byte position has its own value, so swapped channels or a frame shifted by one byte
    // change the played record.
    std::vector<uint8_t> frame;  // the bytes of one sample frame, channel by channel
  };
  const Case cases[] = {
      {CAudioCtx::kTagPcm, 1, 8080, 16, {0x11, 0x12}},
      {CAudioCtx::kTagPcm, 2, 8080, 16, {0x21, 0x22, 0x23, 0x24}},
      {CAudioCtx::kTagPcm, 2, 11025, 8, {0x31, 0x32}},
      {CAudioCtx::kTagPcm, 2, 44100, 16, {0x41, 0x42, 0x43, 0x44}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.rate << " Hz, " << c.bits << " bits");
    ManualClock clock;
    NullSoundDevice dev([&] { return clock.ns.load(); });
    CAudioCtx audio;
    ASSERT_TRUE(audio.Open(&dev));
    ASSERT_TRUE(audio.SetFormat(c.tag, c.channels, c.rate, c.bits));
    // For 44100 Hz stereo at 16 bits this is 176400 bytes. The payload built below has exactly
    // this size, which is what lets it through as PCM.
    const uint32_t second = c.rate * c.channels * c.bits / 8;
    EXPECT_EQ(audio.BlockSize(), second);
    EXPECT_EQ(dev.Format(), (SoundFormat{c.channels, c.rate, c.bits}));
    EXPECT_EQ(dev.BufferBytes(), 60 * second);
    dev.RecordPlayed(true);
    std::vector<uint8_t> pcm;
    for (uint32_t i = 0; i < c.rate; ++i) pcm.insert(pcm.end(), c.frame.begin(), c.frame.end());
    test::TraceCapture t;
    int latency = -1;
    ASSERT_EQ(audio.Process(AudioFrame(pcm), &latency), 0);
    ASSERT_EQ(audio.Process(AudioFrame(pcm), &latency), 0);
    EXPECT_EQ(latency, 1000);  // one whole second queued, on the device's own clock
    clock.Ms(500);
    ASSERT_EQ(audio.Process(AudioFrame(pcm), &latency), 0);
    EXPECT_EQ(latency, 1500);
    clock.Ms(2500);
    const std::vector<uint8_t> played = dev.TakePlayed();
    EXPECT_FALSE(t.Contains("used!=DSB8_NOTIFY_SIZE"));
    // Fatal on purpose: the comparison below reads three full seconds from the record and would
    // run past its end if it were shorter.
    ASSERT_EQ(played.size(), 3u * second);
    for (int s = 0; s < 3; ++s)
      EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), played.begin() + s * second)) << "second " << s;
  }

  // Stereo IMA ADPCM: a 256-byte block holds 249 samples of each channel, so
  // a 4096-byte chunk of 16 blocks is one second at 3984 Hz. The left
  // channel carries a tone, the right one silence.
  ManualClock clock;
  NullSoundDevice dev([&] { return clock.ns.load(); });
  CAudioCtx audio;
  ASSERT_TRUE(audio.Open(&dev));
  // A mono block of 128 bytes has a 4-byte header holding one sample and 124 bytes holding 248
  // more, 249 in all. Sixteen such blocks per channel make 3984 samples.
  constexpr uint32_t kRate = 16 * 249;
  ASSERT_TRUE(audio.SetFormat(CAudioCtx::kTagImaAdpcm, 2, kRate, 4));
  EXPECT_EQ(audio.BlockSize(), kRate * 4);
  std::vector<int16_t> tone(kRate), quiet(kRate, 0);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * i / kRate));
  const std::vector<uint8_t> left = ImaAdpcmEncode(tone.data(), tone.size(), 128);
  const std::vector<uint8_t> right = ImaAdpcmEncode(quiet.data(), quiet.size(), 128);
  std::vector<uint8_t> stereo = InterleaveAdpcm(left, right, 128);
  ASSERT_EQ(stereo.size(), kCameraAudioChunk);
  dev.RecordPlayed(true);
  int latency = -1;
  ASSERT_EQ(audio.Process(AudioFrame(stereo), &latency), 0);
  clock.Ms(1000);
  const std::vector<uint8_t> played = dev.TakePlayed();
  ASSERT_EQ(played.size(), kRate * 4);
  std::vector<uint8_t> leftPcm(kRate * 2);
  ASSERT_EQ(ImaAdpcmDecode(left.data(), leftPcm.data(), static_cast<uint32_t>(left.size()), 128, true),
            int(leftPcm.size()));
  int rightPeak = 0;
  for (uint32_t i = 0; i < kRate; ++i) {
    // A stereo frame is 4 bytes, left sample first, so left sits at 4i and right at 4i + 2. The
    // reference is the left channel decoded alone, which shows that mixing in the second channel
    // did not disturb it.
    ASSERT_EQ(get_le16(played.data() + 4 * i), get_le16(leftPcm.data() + 2 * i)) << "left sample " << i;
    rightPeak = std::max(rightPeak, std::abs(static_cast<int16_t>(get_le16(played.data() + 4 * i + 2))));
  }
  // An all-zero channel decodes back to exact zeros, so a single non-zero sample would mean the
  // tone leaked across.
  EXPECT_EQ(rightPeak, 0);
}

TEST_F(AudioOutput, LostBufferIsRestoredOnceOrTheChunkFails) {
  Feed(Labelled(1));
  // This loss can be undone, so Process restores the buffer and tries once more. The queued first
  // chunk survives it, which is why the latency is still 1000 and both chunks are heard.
  dev.LoseBuffer();
  EXPECT_EQ(Feed(Labelled(2)), 1000);
  EXPECT_TRUE(trace.Contains("CAudioCtx::Process1 sound buffer lost, restoring \n"));
  EXPECT_FALSE(trace.Contains("CAudioCtx::Process2"));
  EXPECT_TRUE(dev.IsPlaying());
  EXPECT_EQ(audio.WritePos(), 2 * kBlock);
  clock.Ms(2000);
  EXPECT_EQ(RunsOf(dev.TakePlayed()), (Runs{{1, kBlock}, {2, kBlock}}));

  dev.LoseBuffer(false);
  std::vector<uint8_t> chunk = Labelled(3);
  int latency = -1;
  EXPECT_EQ(audio.Process(AudioFrame(chunk), &latency), -1);
  EXPECT_TRUE(trace.Contains("CAudioCtx::Process2 Lock failed: sound buffer lost \n"));
  // A failed chunk does not advance the write position, so it claims no second in the ring.
  EXPECT_EQ(audio.WritePos(), 2 * kBlock);
  EXPECT_FALSE(dev.IsPlaying());
}

TEST(AudioOutputDevice, WithoutADeviceNothingPlaysAndEveryChunkFails) {
  test::TraceCapture trace;
  CAudioCtx audio;
  EXPECT_FALSE(audio.Open(nullptr));
  EXPECT_TRUE(trace.Contains("SoundDevice::Open failed: no sound output\n"));
  EXPECT_TRUE(trace.Contains("CAudioCtx: can't open the sound output...\n"));
  std::vector<uint8_t> chunk = Labelled(1);
  // Not 0 to begin with, so the check shows that a failing Process still writes the latency.
  int latency = 55;
  EXPECT_EQ(audio.Process(AudioFrame(chunk), &latency), -1);
  EXPECT_EQ(latency, 0);
  // Accepted without a device and remembered: the device opened later starts with -100.
  EXPECT_TRUE(audio.SetVolume(-100));
  audio.Flush();

  NullSoundDevice dev;
  ASSERT_TRUE(audio.Open(&dev));
  EXPECT_EQ(audio.Process(AudioFrame(chunk), &latency), 0);
  EXPECT_EQ(dev.Volume(), -100);
  // Closes while the device still exists: dev was declared after audio and is therefore destroyed
  // first.
  audio.Close();
  EXPECT_FALSE(dev.HasBuffer());
  EXPECT_FALSE(dev.IsOpen());
  EXPECT_EQ(audio.Process(AudioFrame(chunk), &latency), -1);
}

// One thread changes volume and flushes while the other feeds chunks, so a flush can fall between
// any two chunks. Either way Process must succeed and report a latency within range.
TEST_F(AudioOutput, VolumeAndFlushFromAnotherThreadWhilePlaying) {
  dev.RecordPlayed(false);
  std::atomic<bool> done{false};
  std::thread ui([&] {
    int n = 0;
    while (!done.load()) {
      audio.SetVolume(-(n % 50) * 100);
      if (++n % 7 == 0) audio.Flush();
      std::this_thread::yield();
    }
  });
  std::vector<uint8_t> adpcm = AdpcmSecond(300);
  // Failures are counted and checked after the join: a fatal assertion inside the loop would leave
  // the function with the thread still joinable, which ends the program.
  int failures = 0;
  for (int i = 0; i < 300; ++i) {
    int latency = -1;
    if (audio.Process(AudioFrame(adpcm), &latency) != 0) ++failures;
    // -1 means the latency was not written; 30000 ms is the half-ring limit beyond which play
    // restarts.
    if (latency < 0 || latency > 30000) ++failures;
    // Slightly less than a second, so the writer gains 3 ms per chunk, at most about 900 ms over
    // the loop. That avoids both running dry and getting too far ahead.
    clock.Ms(997);
  }
  // Must be set before join, or the other thread would loop for ever.
  done = true;
  ui.join();
  EXPECT_EQ(failures, 0);
  // With the other thread gone nothing can overwrite this value. It has to reach the device even
  // if that thread's last act was a flush.
  audio.SetVolume(-1234);
  EXPECT_EQ(dev.Volume(), -1234);
  uint32_t cursor = 0;
  EXPECT_EQ(dev.GetPlayCursor(&cursor), SoundResult::Ok);
  EXPECT_LT(cursor, kRing);
}
