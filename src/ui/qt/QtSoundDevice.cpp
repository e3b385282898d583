#include "QtSoundDevice.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "DebugTrace.h"

namespace zm {
namespace {

// The ring the sink pulls from: it never runs dry, it loops, like the
// hardware buffer the engine was written for. Read on the sink's thread,
// written through Unlock on the play thread, both under the ring's mutex.
class RingDevice final : public QIODevice {
 public:
  std::mutex mx;
  std::vector<uint8_t> ring;
  uint32_t readPos = 0;  // next byte the sink takes
  uint64_t pulled = 0;   // bytes taken since the ring was made

  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override { return (1 << 20) + QIODevice::bytesAvailable(); }

 protected:
  qint64 readData(char* data, qint64 maxlen) override {
    std::lock_guard<std::mutex> lock(mx);
    if (ring.empty() || maxlen <= 0) return 0;
    qint64 done = 0;
    while (done < maxlen) {
      const qint64 n = std::min<qint64>(maxlen - done, ring.size() - readPos);
      std::memcpy(data + done, ring.data() + readPos, static_cast<size_t>(n));
      done += n;
      readPos = static_cast<uint32_t>((readPos + n) % ring.size());
    }
    pulled += static_cast<uint64_t>(done);
    return done;
  }
  qint64 writeData(const char*, qint64) override { return -1; }
};

}  // namespace

struct QtSoundDevice::Impl {
  // Guards everything below except the ring's own fields.
  mutable std::recursive_mutex mx;
  QThread* thread = nullptr;
  QObject* home = nullptr;  // lives on `thread`; calls are run through it
  bool open = false;
  bool toldNoDevice = false;  // the missing output is traced once
  QAudioDevice device;
  QAudioFormat qformat;
  SoundFormat format;
  RingDevice* ringDev = nullptr;  // on `thread`
  QAudioSink* sink = nullptr;     // on `thread`
  bool playing = false;
  std::atomic<bool> lost{false};  // set on the sink's thread
  int32_t volume = 0;
  // The one lock handed out: its staging area and where it goes.
  std::vector<uint8_t> staging;
  bool locked = false;
  uint32_t lockOffset = 0, lockBytes = 0;

  // Runs `f` on the sink's thread and waits for it (at once when already there).
  template <class F>
  void OnThread(F&& f) {
    if (!thread || QThread::currentThread() == thread) {
      f();
      return;
    }
    QMetaObject::invokeMethod(home, std::forward<F>(f), Qt::BlockingQueuedConnection);
  }

  void StartThread() {
    if (thread) return;
    thread = new QThread;
    thread->setObjectName(QStringLiteral("sound"));
    home = new QObject;
    home->moveToThread(thread);
    thread->start();
  }

  void StopThread() {
    if (!thread) return;
    QObject* h = home;
    OnThread([h] { delete h; });
    home = nullptr;
    thread->quit();
    thread->wait();
    delete thread;
    thread = nullptr;
  }

  // Sink's thread.
  void MakeSink() {
    sink = new QAudioSink(device, qformat);
    // A short queue in the sink, so the cursor names what is heard.
    sink->setBufferSize(static_cast<qsizetype>(format.BytesPerSecond() / 5 / format.BlockAlign() * format.BlockAlign()));
    ApplyVolume();
    QObject::connect(sink, &QAudioSink::stateChanged, sink, [this](QAudio::State state) {
      if (state == QAudio::StoppedState && sink && sink->error() != QAudio::NoError &&
          sink->error() != QAudio::UnderrunError) {
        // No lock here: a caller may hold it while waiting for this thread.
        lost = true;
        DebugTrace("QtSoundDevice: the sound output stopped (error %d)\n", static_cast<int>(sink->error()));
      }
    });
  }

  void DropSink() {
    if (!sink) return;
    sink->disconnect();
    sink->stop();
    delete sink;
    sink = nullptr;
  }

  void ApplyVolume() {
    if (!sink) return;
    const double linear =
        volume <= -10000 ? 0.0
                         : QAudio::convertVolume(volume / 100.0, QAudio::DecibelVolumeScale, QAudio::LinearVolumeScale);
    sink->setVolume(std::clamp(linear, 0.0, 1.0));
  }

  bool StartSink() {
    sink->start(ringDev);
    return sink->error() == QAudio::NoError || sink->error() == QAudio::UnderrunError;
  }

  // Sink's thread: the ring offset of the sound at the speaker.
  uint32_t Cursor() {
    std::lock_guard<std::mutex> lock(ringDev->mx);
    const uint32_t size = static_cast<uint32_t>(ringDev->ring.size());
    if (size == 0) return 0;
    uint64_t queued = 0;
    if (playing && sink) queued = static_cast<uint64_t>(std::max<qsizetype>(0, sink->bufferSize() - sink->bytesFree()));
    queued = std::min<uint64_t>(queued, ringDev->pulled);
    queued %= size;
    uint32_t cur = (ringDev->readPos + size - static_cast<uint32_t>(queued)) % size;
    return cur - cur % format.BlockAlign();
  }

  void ReleaseRing() {
    OnThread([this] {
      DropSink();
      delete ringDev;
      ringDev = nullptr;
    });
    playing = false;
    lost = false;
    locked = false;
    staging.clear();
  }
};

QtSoundDevice::QtSoundDevice() : m(std::make_unique<Impl>()) {}

QtSoundDevice::~QtSoundDevice() { Close(); }

SoundResult QtSoundDevice::Open() {
  std::lock_guard<std::recursive_mutex> lock(m->mx);
  if (m->open) return SoundResult::Ok;
  m->StartThread();
  QAudioDevice device;
  m->OnThread([&device] { device = QMediaDevices::defaultAudioOutput(); });
  if (device.isNull()) {
    // Not a fault: a machine without sound plays on silently.
    if (!m->toldNoDevice) DebugTrace("QtSoundDevice: no sound output; playing without sound\n");
    m->toldNoDevice = true;
    m->StopThread();
    return SoundResult::NoDevice;
  }
  m->device = device;
  m->open = true;
  return SoundResult::Ok;
}

void QtSoundDevice::Close() {
  std::lock_guard<std::recursive_mutex> lock(m->mx);
  m->ReleaseRing();
  m->StopThread();
  m->open = false;
}

SoundResult QtSoundDevice::CreateBuffer(const SoundFormat& format, uint32_t bytes) {
  std::lock_guard<std::recursive_mutex> lock(m->mx);
  if (!m->open) return SoundResult::NoDevice;
  if (!format.Valid() || bytes == 0 || bytes % format.BlockAlign() != 0) return SoundResult::BadArgument;
  QAudioFormat qf;
  qf.setSampleRate(static_cast<int>(format.rate));
  qf.setChannelCount(format.channels);
  qf.setSampleFormat(format.bits == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
  bool supported = false;
  m->OnThread([&] { supported = m->device.isFormatSupported(qf); });
  if (!supported) return SoundResult::BadArgument;
  m->ReleaseRing();
  m->format = format;
  m->qformat = qf;
  m->volume = 0;
  m->OnThread([&] {
    m->ringDev = new RingDevice;
    // Silence: 0x80 for unsigned 8-bit samples, 0 for signed 16-bit ones.
    m->ringDev->ring.assign(bytes, format.bits == 8 ? 0x80 : 0x00);
    m->ringDev->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    m->MakeSink();
  });
  return SoundResult::Ok;
}

void QtSoundDevice::ReleaseBuffer() {
  std::lock_guard<std::recursive_mutex> lock(m->mx);
  m->ReleaseRing();
}

bool QtSoundDevice::HasBuffer() const {
  std::lock_guard<std::recursive_mutex> lock(m->mx);
  return m->ringDev != nullptr;
}

SoundResult QtSoundDevice::Lock(uint32_t offset, uint32_t bytes, SoundLock* out) {
  std::lock_guard<std::recursive_mutex> lock(m->mx);
  if (!m->ringDev) return SoundResult::NoBuffer;
  if (m->lost) return SoundResult::BufferLost;
  const uint32_t size = static_cast<uint32_t>(m->ringDev->ring.size());
  if (!out || m->locked || offset >= size || bytes == 0 || bytes > size) return SoundResult::BadArgument;
  m->staging.resize(bytes);
  const uint32_t first = std::min(bytes, size - offset);
  {
    std::lock_guard<std::mutex> ringLock(m->ringDev->mx);
    std::memcpy(m->staging.data(), m->ringDev->ring.data() + offset, first);
    if (bytes > first) std::memcpy(m->staging.data() + first, m->ringDev->ring.data(), bytes - first);
  }
  *out = SoundLock{m->staging.data(), first, bytes > first ? m->staging.data() + first : nullptr, bytes - first};
  m->locked = true;
  m->lockOffset = offset;
  m->lockBytes = bytes;
  return SoundResult::Ok;
}

SoundResult QtSoundDevice::Unlock(const SoundLock& l) {
  std::lock_guard<std::recursive_mutex> lock(m->mx);
  if (!m->ringDev) return SoundResult::NoBuffer;
  if (!m->locked || l.part1 != m->staging.data() || l.bytes1 + l.bytes2 > m->lockBytes) return SoundResult::BadArgument;
  m->locked = false;
  const uint32_t size = static_cast<uint32_t>(m->ringDev->ring.size());
  std::lock_guard<std::mutex> ringLock(m->ringDev->mx);
  // The bytes the caller says it wrote, in the ring's two pieces.
  const uint32_t n = l.bytes1 + l.bytes2;
  const uint32_t first = std::min(n, size - m->lockOffset);
  std::memcpy(m->ringDev->ring.data() + m->lockOffset, m->staging.data(), first);
  if (n > first) std::memcpy(m->ringDev->ring.data(), m->staging.data() + first, n - first);
  return SoundResult::Ok;
}

SoundResult QtSoundDevice::Restore() {
  std::lock_guard<std::recursive_mutex> lock(m->mx);
  if (!m->ringDev) return SoundResult::NoBuffer;
  if (!m->lost) return SoundResult::Ok;
  QAudioDevice device;
  m->OnThread([&device] { device = QMediaDevices::defaultAudioOutput(); });
  if (device.isNull()) return SoundResult::BufferLost;
  m->device = device;
  bool ok = true;
  m->OnThread([&] {
    m->DropSink();
    m->MakeSink();
    if (m->playing) ok = m->StartSink();
  });
  if (!ok) return SoundResult::BufferLost;
  m->lost = false;
  return SoundResult::Ok;
}

SoundResult QtSoundDevice::Play() {
  std::lock_guard<std::recursive_mutex> lock(m->mx);
  if (!m->ringDev) return SoundResult::NoBuffer;
  if (m->lost) return SoundResult::BufferLost;
  if (m->playing) return SoundResult::Ok;
  bool ok = false;
  m->OnThread([&] { ok = m->StartSink(); });
  if (!ok) {
    DebugTrace("QtSoundDevice: the sound output did not start\n");
    return SoundResult::Failed;
  }
  m->playing = true;
  return SoundResult::Ok;
}

SoundResult QtSoundDevice::Stop() {
  std::lock_guard<std::recursive_mutex> lock(m->mx);
  if (!m->ringDev) return SoundResult::NoBuffer;
  if (!m->playing) return SoundResult::Ok;
  m->OnThread([&] {
    // The cursor stays at the sound heard last, not at what the sink had
    // already taken into its queue.
    const uint32_t at = m->Cursor();
    m->sink->stop();
    std::lock_guard<std::mutex> ringLock(m->ringDev->mx);
    m->ringDev->readPos = at;
  });
  m->playing = false;
  return SoundResult::Ok;
}

SoundResult QtSoundDevice::GetPlayCursor(uint32_t* offset) {
  std::lock_guard<std::recursive_mutex> lock(m->mx);
  if (!m->ringDev) return SoundResult::NoBuffer;
  if (!offset) return SoundResult::BadArgument;
  if (m->lost) return SoundResult::BufferLost;
  m->OnThread([&] { *offset = m->Cursor(); });
  return SoundResult::Ok;
}

SoundResult QtSoundDevice::SetPlayCursor(uint32_t offset) {
  std::lock_guard<std::recursive_mutex> lock(m->mx);
  if (!m->ringDev) return SoundResult::NoBuffer;
  if (offset >= m->ringDev->ring.size()) return SoundResult::BadArgument;
  offset -= offset % m->format.BlockAlign();
  m->OnThread([&] {
    // A playing sink drops what it queued and goes on from the new place.
    if (m->playing) m->sink->stop();
    {
      std::lock_guard<std::mutex> ringLock(m->ringDev->mx);
      m->ringDev->readPos = offset;
    }
    if (m->playing) m->StartSink();
  });
  return SoundResult::Ok;
}

SoundResult QtSoundDevice::SetVolume(int32_t hundredthsDb) {
  std::lock_guard<std::recursive_mutex> lock(m->mx);
  if (!m->ringDev) return SoundResult::NoBuffer;
  m->volume = std::clamp<int32_t>(hundredthsDb, -10000, 0);
  m->OnThread([&] { m->ApplyVolume(); });
  return SoundResult::Ok;
}

uint64_t QtSoundDevice::PulledBytes() const {
  std::lock_guard<std::recursive_mutex> lock(m->mx);
  if (!m->ringDev) return 0;
  std::lock_guard<std::mutex> ringLock(m->ringDev->mx);
  return m->ringDev->pulled;
}

}  // namespace zm
