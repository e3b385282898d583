/*
 * Decides what the backup dialog lists and what its action requests, in functions that keep no
 * state between calls. MakeBackupPlan turns the input into rows; BackupSizeText and
 * BuildBackupResult later match the check marks to these rows by index. A row refers to its
 * recording by position in the session list, so BuildBackupResult needs the same input the plan
 * was made from. Unusable input gives no rows or a result that is not started, while an error text
 * is set just for a failed request table.
 */
#include "BackupPlan.h"

#include <QFile>

#include "CameraTimeFormat.h"
#include "JobRequestBuilder.h"

namespace zm {

namespace {

constexpr const char* kTimeFormat = "%Y/%m/%d %H:%M:%S";

QString TimeText(int64_t t) { return QString::fromStdString(FormatCameraSeconds(t, kTimeFormat)); }

// Equal lengths are needed because BuildRecordingRequests gets both lists with one set of
// positions. A mismatch is treated like having no recordings.
bool Usable(const BackupDialogInput& in) {
  return !in.sessions.Records().empty() && in.sessions.Records().size() == in.files.size();
}

// The last recording of group `group`, -1 when the list has none.
int LastOfGroup(const std::vector<GridFileRec>& recs, int group) {
  // Searching from the end makes the first hit the last recording: with groups 0, 0, 1, 1, 2,
  // group 1 gives 3.
  for (int i = static_cast<int>(recs.size()) - 1; i >= 0; --i)
    if (recs[static_cast<size_t>(i)].group == group) return i;
  return -1;
}

}  // namespace

BackupMode BackupModeOf(bool repairMode, bool deleteReq, bool unlockReq, bool kmlReq) {
  if (repairMode) return BackupMode::Repair;
  if (deleteReq) return BackupMode::Delete;
  if (unlockReq) return BackupMode::Unlock;
  if (kmlReq) return BackupMode::Kml;
  return BackupMode::Backup;
}

BackupModeTexts ModeTextsOf(BackupMode mode) {
  const QString zero = QStringLiteral("0   MB");
  switch (mode) {
    case BackupMode::Repair: return {172, 172, 173, QStringLiteral("?   MB"), true};
    case BackupMode::Delete: return {349, 349, 350, zero, true};
    case BackupMode::Unlock: return {32791, 32791, 32797, zero, true};
    case BackupMode::Kml: return {141, 141, 140, QString(), false};
    case BackupMode::Backup: break;
  }
  return {421, 422, 423, zero, true};
}

BackupPlan MakeBackupPlan(const BackupDialogInput& in) {
  BackupPlan plan;
  plan.mode = in.mode;
  const bool repair = in.mode == BackupMode::Repair;
  const bool usable = Usable(in);
  // Repair covers the whole list and needs no selected row. With unusable input it returns an
  // empty plan without noSelection, so the dialog opens with an empty list instead of warning.
  if (!repair && (!usable || in.listSel < 0 || static_cast<size_t>(in.listSel) >= in.sessions.Rows().size())) {
    plan.noSelection = true;
    return plan;
  }
  if (!usable) return plan;
  const std::vector<GridFileRec>& recs = in.sessions.Records();

  if (repair) {
    for (int pos : DamagedPositions(in.sessions, 0, static_cast<int>(recs.size()))) {
      const GridFileRec& r = recs[static_cast<size_t>(pos)];
      BackupRow row;
      row.position = pos;
      row.id = QString::number(r.group + 1);
      row.start = TimeText(r.tStart);
      row.end = QStringLiteral("??: ??: ??");
      // BackupSizeText tells from the mode that this is no size and does not add it up.
      row.size = r.duration;
      plan.rows.push_back(row);
    }
    return plan;
  }

  const SessionRow& group = in.sessions.Rows()[static_cast<size_t>(in.listSel)];
  for (int pos = group.first; pos < group.first + group.count && static_cast<size_t>(pos) < recs.size(); ++pos) {
    const GridFileRec& r = recs[static_cast<size_t>(pos)];
    // The index of a list row is also its group number, so a record of another group ends the rows
    // even where count reaches further.
    if (r.group != in.listSel) break;
    if (in.mode == BackupMode::Unlock && !r.Locked()) continue;
    BackupRow row;
    row.position = pos;
    // The number counts the rows shown, not the recordings. If just the second and fourth
    // recordings of the third group are locked, unlock mode shows them as G3-1 and G3-2, while
    // position keeps their real places.
    row.id = QStringLiteral("G%1-%2").arg(in.listSel + 1).arg(plan.rows.size() + 1);
    row.start = TimeText(r.tStart);
    row.end = TimeText(r.tEnd);
    row.size = r.sizeMiB;
    row.locked = r.Locked();
    row.image = row.locked ? 1 : 0;
    if (row.locked) {
      plan.fixedChoice = true;
      if (in.mode == BackupMode::Unlock) plan.groupLocked = true;
    }
    if (in.mode == BackupMode::Backup && r.type == kTwoChannelType) plan.channelChoice = true;
    plan.rows.push_back(row);
  }
  return plan;
}

QString BackupSizeText(const BackupPlan& plan, const std::vector<bool>& checked) {
  const QString unknown = QStringLiteral("?   MB");
  if (plan.rows.empty()) return unknown;
  double sum = 0;
  bool any = false;
  for (size_t i = 0; i < plan.rows.size() && i < checked.size(); ++i) {
    if (!checked[i]) continue;
    if (plan.mode == BackupMode::Repair) return unknown;
    any = true;
    sum += plan.rows[i].size;
  }
  // The cast drops the fraction: 12.4 and 5.3 MiB add up to 17.7 and show as "17  MB". Checked
  // rows that add up to exactly 0 reach the last line instead.
  if (sum > 0) return QStringLiteral("%1  MB").arg(static_cast<long long>(sum));
  if (sum < 0 || !any) return unknown;
  return QStringLiteral("1  MB");
}

BackupDialogResult BuildBackupResult(const BackupDialogInput& in, const BackupPlan& plan,
                                     const std::vector<bool>& checked, int channel, QString* error) {
  BackupDialogResult result;
  if (error) error->clear();
  // A channel of 1 or 2 counts only where the plan offered the choice; otherwise the result says
  // both.
  if (plan.mode == BackupMode::Backup || plan.mode == BackupMode::Kml)
    result.channel = plan.channelChoice && (channel == 1 || channel == 2) ? channel : 3;
  if (plan.noSelection || !Usable(in)) return result;

  const std::vector<GridFileRec>& recs = in.sessions.Records();
  std::vector<int> positions;
  for (size_t i = 0; i < plan.rows.size() && i < checked.size(); ++i) {
    if (!checked[i]) continue;
    const int pos = plan.rows[i].position;
    if (pos < 0 || static_cast<size_t>(pos) >= recs.size()) continue;
    positions.push_back(pos);
    const GridFileRec& r = recs[static_cast<size_t>(pos)];
    result.progressTotal += static_cast<double>(r.tlEnd - r.tlStart);
    if (plan.groupLocked) result.unlockedPositions.push_back(pos);
  }
  if (positions.empty()) {
    result.progressTotal = 0;
    result.unlockedPositions.clear();
    return result;
  }

  const bool repair = plan.mode == BackupMode::Repair;
  RequestTable t = BuildRecordingRequests(in.sessions, in.files, positions,
                                          QFile::encodeName(in.folderPath).toStdString(), !repair);
  if (!t.ok()) {
    if (error) *error = QString::fromStdString(t.error);
    // Drops the progress and the unlock positions gathered above, so a failed build hands none of
    // them on.
    result = BackupDialogResult{};
    return result;
  }
  // Relies on firstFile being an index into the session records.
  if (repair) {
    // Each repair request also names where its recording's group ends.
    for (JobRequest& r : t.requests) r.listPos = LastOfGroup(recs, recs[static_cast<size_t>(r.firstFile)].group);
  }
  result.table = std::move(t.requests);
  result.started = true;
  return result;
}

}  // namespace zm
