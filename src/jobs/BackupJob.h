// The backup job: copies the recordings of each request from the card into
// AVI files beside the user's folder, up to 14 recordings per file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "JobTypes.h"

namespace zm {

// Recordings one output file holds at most.
constexpr int kBackupRecordingsPerFile = 14;

// What a backup produced, for the caller's report to the user.
struct BackupReport {
  std::vector<std::string> files;  // every output file opened, in order
  std::string incompleteFile;      // cut short: the disk filled up or the job failed while writing it
  bool diskFull = false;           // the output disk refused a write (the job still counts as done)
  uint64_t frames = 0;             // video frames written, repeats included
  uint64_t seconds = 0;            // audio chunks written (one second each)
};

// Runs the backup of ctx.table[0 .. ctx.count) on the calling (job) thread.
// Needs ctx.device open, ctx.jobList, ctx.sectorBuf (kJobSectorBufBytes) and
// ctx.volumePath (dismounted first; a refusal fails the job). Counts each
// request's firstFile and fileCount down as it goes. Posts one
// UM_JOB_PROGRESS per second of video through ctx.notify and nothing else:
// the caller resets its context and posts UM_JOB_DONE on true, or
// UM_JOB_ERROR (-9) on false.
// True when the job ended as done, including a full output disk: then
// report->diskFull is set, report->incompleteFile names the file that was
// cut short (also traced), and the caller shows "Make sure the disk capacity
// is adequate !!". False on a failed card read, a bad request or an output
// file that could not be created. `report` may be null.
bool FATSaveByGroup(JobContext& ctx, BackupReport* report = nullptr);

// Replaces a comment segment that an encoder put before the scan by a JFIF
// APP0 segment right after the start-of-image (unless one is already there),
// in place. `jpeg` holds `size` bytes and has room for `capacity`. Returns
// the new size; a buffer that is no JPEG or has no comment is left alone.
uint32_t JfifInsteadOfComment(uint8_t* jpeg, uint32_t size, uint32_t capacity);

}  // namespace zm
