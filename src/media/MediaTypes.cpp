/*
 * Allocates and frees the media buffers. Video frames and chunk records keep their bytes in a
 * separate calloc block, while an audio chunk and its data share one, so each must be released by
 * its own type's function. Only video frames are reference-counted.
 */
#include "MediaTypes.h"

#include <cstdlib>
#include <new>

namespace zm {

VideoFrameBuffer* VideoFrameBuffer::Create(const VideoFormat& format, uint32_t capacity) {
  auto* data = static_cast<uint8_t*>(std::calloc(capacity ? capacity : 1, 1));
  if (!data) return nullptr;
  auto* b = new (std::nothrow) VideoFrameBuffer();
  if (!b) {
    std::free(data);
    return nullptr;
  }
  b->format = format;
  b->data = data;
  b->capacity = capacity;
  return b;
}

void VideoFrameBuffer::Release() {
  // fetch_sub returns the count before the drop, so just the thread that sees 1 frees.
  if (refCount.fetch_sub(1) == 1) {
    std::free(data);
    delete this;
  }
}

AudioChunk* AudioChunk::Create(uint32_t capacity) {
  void* p = std::calloc(1, sizeof(AudioChunk) + capacity);
  if (!p) return nullptr;
  auto* c = new (p) AudioChunk();
  c->data = static_cast<uint8_t*>(p) + sizeof(AudioChunk);
  c->capacity = capacity;
  return c;
}

AudioChunk* AudioChunk::Grow(AudioChunk* old, uint32_t capacity) {
  // The caller must go on with the returned pointer, since old may be freed below.
  if (old && old->capacity >= capacity) return old;
  AudioChunk* c = Create(capacity);
  if (!c) return nullptr;
  if (old) {
    c->format = old->format;
    c->dataSize = old->dataSize;
    c->owner = old->owner;
    c->ptsNs = old->ptsNs;
    std::memcpy(c->data, old->data, old->dataSize <= old->capacity ? old->dataSize : old->capacity);
    Free(old);
  }
  return c;
}

void AudioChunk::Free(AudioChunk* chunk) {
  if (!chunk) return;
  // Placement new built the record inside calloc memory, so it needs an explicit destructor call
  // and free, not delete.
  chunk->~AudioChunk();
  std::free(chunk);
}

ChunkRecord* ChunkRecord::Create(uint32_t capacity) {
  auto* data = static_cast<uint8_t*>(std::calloc(capacity ? capacity : 1, 1));
  if (!data) return nullptr;
  auto* c = new (std::nothrow) ChunkRecord();
  if (!c) {
    std::free(data);
    return nullptr;
  }
  c->data = data;
  c->capacity = capacity;
  return c;
}

void ChunkRecord::Free(ChunkRecord* chunk) {
  if (!chunk) return;
  std::free(chunk->data);
  delete chunk;
}

}  // namespace zm
