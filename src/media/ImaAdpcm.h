// IMA ADPCM (WAVE format tag 0x11), mono, block by block. Every block starts
// from its own header (first sample, step index), so blocks decode alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zm {

constexpr uint32_t kCameraAdpcmBlock = 256;          // bytes per block
constexpr uint32_t kCameraSampleRate = 8080;         // 16 blocks x 505 samples a second
constexpr uint32_t kCameraAudioChunk = 4096;         // one second of sound
constexpr uint32_t kCameraPcmSecondBytes = 16160;    // that second as 16-bit PCM

// Samples one block of `blockSize` bytes decodes to: 2 * blockSize - 7.
constexpr uint32_t ImaSamplesPerBlock(uint32_t blockSize) { return 2 * blockSize - 7; }

// Decodes the whole blocks of `in` (a remainder is ignored). 16-bit mode
// writes signed 16-bit little-endian samples and returns the bytes written;
// 8-bit mode writes the high byte of each sample and returns the samples.
// `out` must hold ImaSamplesPerBlock(blockSize) * blocks * (2 or 1) bytes.
int ImaAdpcmDecode(const uint8_t* in, uint8_t* out, uint32_t inLen, uint32_t blockSize, bool out16);

// Encodes mono 16-bit samples into blocks of `blockSize` bytes, each holding
// ImaSamplesPerBlock(blockSize) samples; a short last block is padded with
// the last sample. The step index is carried from block to block.
std::vector<uint8_t> ImaAdpcmEncode(const int16_t* pcm, size_t samples, uint32_t blockSize);

}  // namespace zm
