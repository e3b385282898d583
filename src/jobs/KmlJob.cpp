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
  for (int r = 0; r < ctx.count && running(); ++r) {
    const JobRequest& req = ctx.table[r];
    const std::string path = KmlWriter::FileNameFor(req.outPath);
    KmlWriter kml;
    if (!kml.Begin(path, KmlWriter::GroupNameFromField(req.outPath, sizeof req.outPath))) {
      if (failed) failed->push_back(path);
      progress();
      continue;
    }
    for (int i = 0; i < req.fileCount; ++i) {
      AVIDec* reader = player->OpenForJob(req.firstFile + i);
      if (!reader) {
        DebugTrace("CSourceBoxCtx::KMLByGroup - codec==NULL , index = %d \n", i);
      } else {
        kml.AddRecording(dynamic_cast<ZMAVICodecInstance*>(reader));
        player->CloseForJob(reader);
      }
      if (!running()) {
        DebugTrace("CSourceBoxCtx::KMLByGroup - !m_running 4\n");
        break;
      }
    }
    if (kml.Finish()) {
      if (written) written->push_back(path);
    } else if (failed) {
      failed->push_back(path);
    }
    progress();
  }
  return true;
}

}  // namespace zm
