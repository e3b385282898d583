#include "KmlJob.h"

#include "AVIDec.h"
#include "DebugTrace.h"
#include "KmlWriter.h"
#include "MediaPlayCtrl.h"
#include "PlayerMessages.h"
#include "ZMAVICodecInstance.h"

namespace zm {

bool KMLByGroup(JobContext& ctx, MediaPlayCtrl* player, std::vector<std::string>* written,
                std::vector<std::string>* failed) {
  if (!player) {
    DebugTrace("CSourceBoxCtx::KMLByGroup - player_inst==NULL");
    return false;
  }
  auto progress = [&] {
    if (ctx.notify) ctx.notify(UM_JOB_PROGRESS, 0, false);
  };
  auto running = [&] { return !ctx.running || ctx.running(); };
  progress();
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
    // damaged recording) would leave a hole in the track: the document is
    // abandoned and the export reported failed.
    bool readError = false;
    for (int i = 0; i < req.fileCount && !readError; ++i) {
      AVIDec* reader = player->OpenForJob(req.firstFile + i);
      if (!reader) {
        DebugTrace("CSourceBoxCtx::KMLByGroup - codec==NULL , index = %d \n", i);
      } else {
        kml.AddRecording(dynamic_cast<ZMAVICodecInstance*>(reader));
        player->CloseForJob(reader);
      }
      readError = player->JobReadError();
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

}  // namespace zm
