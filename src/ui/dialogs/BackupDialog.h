// The backup dialog: the recordings of the selected group (or, when
// repairing, every damaged recording) with check boxes; the action button
// builds the request table of the checked recordings for one group job.
// The main window starts the job with what the dialog chose.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

#include "BackupPlan.h"
#include "JobTypes.h"
#include "SessionList.h"
#include "ZMFileInfo.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace zm {

// BackupMode, BackupModeOf, BackupDialogInput and BackupDialogResult are
// declared in BackupPlan.h.

class BackupDialog : public QDialog {
  Q_OBJECT

 public:
  BackupDialog(const BackupDialogInput& input, QWidget* parent = nullptr);
  ~BackupDialog() override;
  // Once finished: what the action button chose; started false when no job.
  const BackupDialogResult& Result() const { return m_result; }

  // Shows the dialog window-modal and returns; finished() tells the end.
  // Without a selected group (outside repair mode) it warns and ends at
  // once, Rejected, without showing the dialog.
  void Begin();
  bool NoSelection() const { return m_plan.noSelection; }

  // Works the shown dialog instead of the user (tests): Begin() shows the
  // dialog, calls the hook and rejects the dialog if the hook left it open.
  // An empty hook restores the dialog for the user.
  using ExecHook = std::function<void(BackupDialog& dialog)>;
  static void SetExecHook(ExecHook hook);

  // The parts, for tests.
  const BackupPlan& Plan() const { return m_plan; }
  QTreeWidget* List() const { return m_list; }
  QCheckBox* SelectAll() const { return m_selectAll; }
  QPushButton* ActionButton() const { return m_action; }
  QLabel* SizeLabel() const { return m_size; }
  QGroupBox* ChannelBox() const { return m_channelBox; }
  // 1, 2 or 3 (both).
  QRadioButton* ChannelButton(int channel) const;
  // The check state of every row, in row order.
  std::vector<bool> Checked() const;

 private:
  void Fill();
  void UpdateSize();
  void CheckAll(bool on);
  void Act();
  int ChosenChannel() const;

  BackupDialogInput m_input;
  BackupDialogResult m_result;
  BackupPlan m_plan;
  bool m_filling = false;
  QTreeWidget* m_list = nullptr;
  QCheckBox* m_selectAll = nullptr;
  QPushButton* m_action = nullptr;
  QLabel* m_size = nullptr;
  QGroupBox* m_channelBox = nullptr;
  QRadioButton* m_channel1 = nullptr;
  QRadioButton* m_channel2 = nullptr;
  QRadioButton* m_channelBoth = nullptr;
};

}  // namespace zm
