/*
 * Turns each request of the job table into one KML document with the GPS track of that request's
 * recordings. MakeKmlJob copies the player's list and returns a closure over it. When that runs,
 * KMLByGroup checks the whole table against the copy, then opens the recordings one after another
 * through its own reader and feeds them to a KmlWriter. A document that fails does not stop the
 * next request, but it makes the final result false.
 */
#include "KmlJob.h"

#include <memory>

#include "AVIDec.h"
#include "CameraRecords.h"
#include "DebugTrace.h"
#include "KmlWriter.h"
#include "MediaPlayCtrl.h"
#include "PlayerMessages.h"
#include "ZMAVICodec.h"
#include "ZMAVICodecInstance.h"
#include "ZMCardAVICodec.h"

namespace zm {

namespace {

// The job's own reader of the source's kind.
struct JobReader {
  // Sets exactly one of card and file; Dec and Data pick whichever is set.
  explicit JobReader(const KmlSource& s) {
    if (s.card) {
      card = std::make_unique<ZMCardAVICodec>(s.disk);
    } else {
      file = std::make_unique<ZMAVICodec>();
    }
  }
  // Dec and Data give two base-class views of the same object, so what is opened through one is
  // read through the other. The casts give both branches one pointer type.
  AVIDec* Dec() { return card ? static_cast<AVIDec*>(card.get()) : static_cast<AVIDec*>(file.get()); }
  ZMAVICodecInstance* Data() {
    return card ? static_cast<ZMAVICodecInstance*>(card.get()) : static_cast<ZMAVICodecInstance*>(file.get());
  }
  std::unique_ptr<ZMCardAVICodec> card;
  std::unique_ptr<ZMAVICodec> file;
};

}  // namespace

bool RequestsNameRecordings(const JobRequest* table, int count, const std::vector<ZMFileInfo>& files) {
  for (int r = 0; r < count; ++r) {
    const JobRequest& req = table[r];
    // These limits come first because the loop below indexes ids and files without further tests.
    // A request with firstFile 10 and fileCount 3 needs a list of at least 13 files.
    if (req.fileCount <= 0 || req.fileCount > kMaxRequestRecordings || req.idCount != req.fileCount ||
        req.firstFile < 0 || static_cast<size_t>(req.firstFile) + req.fileCount > files.size())
      return false;
    for (int k = 0; k < req.fileCount; ++k) {
      const ZMFileInfo& f = files[static_cast<size_t>(req.firstFile + k)];
      if (!SameRecording(req.ids[k], f.CatalogIndex(), f.Start())) return false;
    }
  }
  return true;
}

bool KMLByGroup(JobContext& ctx, const KmlSource& source, std::vector<std::string>* written,
                std::vector<std::string>* failed) {
  if (source.files.empty()) {
    DebugTrace("CSourceBoxCtx::KMLByGroup - player_inst==NULL");
    return false;
  }
  if (!RequestsNameRecordings(ctx.table, ctx.count, source.files)) {
    DebugTrace("CSourceBoxCtx::KMLByGroup - a request does not name recordings of the list \n");
    return false;
  }
  auto progress = [&] {
    if (ctx.notify) ctx.notify(UM_JOB_PROGRESS, 0, false);
  };
  // A context without a running function counts as still running.
  auto running = [&] { return !ctx.running || ctx.running(); };
  progress();
  JobReader reader(source);
  int failures = 0;
  for (int r = 0; r < ctx.count && running(); ++r) {
    const JobRequest& req = ctx.table[r];
    const std::string path = KmlWriter::FileNameFor(req.outPath);
    KmlWriter kml;
    if (!kml.Begin(path, KmlWriter::GroupNameFromField(req.outPath, sizeof req.outPath))) {
      ++failures;
      if (failed) failed->push_back(path);
      progress();
      continue;
    }
    // A recording that cannot be read (the card or file failing, not a
    // damaged recording), or that is no longer the one the request names,
    // would leave a hole in the track: the document is abandoned and the
    // export reported failed.
    bool readError = false;
    for (int i = 0; i < req.fileCount && !readError; ++i) {
      const ZMFileInfo& f = source.files[static_cast<size_t>(req.firstFile + i)];
      AVIDec* dec = reader.Dec();
      if (dec->Open(f.path.c_str(), true) != 0) {
        DebugTrace("CSourceBoxCtx::KMLByGroup - codec==NULL , index = %d \n", i);
      } else {
        uint32_t size = 0;
        auto header = reader.Data()->ReadHeader(&size);
        // A card recording is checked again once open, by the start time in its header. The
        // catalog index is passed against itself and so matches by construction; the start time
        // alone decides.
        if (source.card && (!header || size < kRecordingHeaderSize ||
                            !SameRecording(req.ids[i], req.ids[i].catalogIndex, header.get() + rec_header::kStart))) {
          DebugTrace("CSourceBoxCtx::KMLByGroup - %s is no longer the recording of the request \n", f.path.c_str());
          readError = true;
        } else {
          kml.AddRecording(reader.Data());
        }
      }
      // Asked after a failed Open as well: without a read error that recording is merely skipped,
      // with one the document is given up.
      readError = readError || reader.Data()->ReadError();
      dec->Close();
      if (!running()) {
        DebugTrace("CSourceBoxCtx::KMLByGroup - !m_running 4\n");
        break;
      }
    }
    if (readError) {
      DebugTrace("CSourceBoxCtx::KMLByGroup - read failed, %s not written\n", path.c_str());
      kml.Abandon();
    }
    if (!readError && kml.Finish()) {
      if (written) written->push_back(path);
    } else {
      ++failures;
      if (failed) failed->push_back(path);
    }
    progress();
  }
  // Any document not written fails the job: no false success.
  return failures == 0;
}

std::function<bool(JobContext&)> MakeKmlJob(const MediaPlayCtrl* player) {
  auto source = std::make_shared<KmlSource>();
  // Without a player the list stays empty, and the job then returns false as soon as it runs.
  if (player) {
    source->files = player->Files();
    source->card = player->SourceKind() == MediaPlayCtrl::kSourceCard;
  }
  // Copies of the returned function share one source, which lives until the last of them is gone.
  return [source](JobContext& ctx) { return KMLByGroup(ctx, *source); };
}

}  // namespace zm
