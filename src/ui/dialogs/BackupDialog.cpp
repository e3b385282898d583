/*
 * Shows the rows of a BackupPlan as a checkable tree and turns the user's choice into a
 * BackupDialogResult. The constructor makes the plan once, builds the widgets and lets Fill put in
 * the rows; Begin then warns and ends, runs the hook or opens the dialog. Tree row i stands for
 * plan row i throughout, so the answer of Checked can go straight to BackupSizeText and
 * BuildBackupResult. A changed check mark refreshes the size text unless m_filling is set, and Act
 * stores the result before it accepts.
 */
#include "BackupDialog.h"

#include <QScrollBar>
#include <algorithm>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "RecordingViews.h"
#include "UiMessage.h"
#include "UiText.h"

namespace zm {

namespace {

constexpr int kIdWidth = 80;
constexpr int kStartWidth = 120;
constexpr int kEndWidth = 130;

// One hook serves all dialogs. As a function-local static it is made at its first use, so
// SetExecHook may run before a dialog exists.
BackupDialog::ExecHook& Hook() {
  static BackupDialog::ExecHook hook;
  return hook;
}

}  // namespace

BackupDialog::BackupDialog(const BackupDialogInput& input, QWidget* parent)
    : QDialog(parent), m_input(input), m_plan(MakeBackupPlan(input)) {
  const BackupModeTexts texts = ModeTextsOf(m_input.mode);
  setWindowTitle(UiText(texts.title));

  m_list = new QTreeWidget(this);
  m_list->setObjectName(QStringLiteral("list1019"));
  m_list->setColumnCount(3);
  m_list->setHeaderLabels({UiText(102), UiText(103), UiText(104)});
  m_list->setColumnWidth(0, kIdWidth);
  m_list->setColumnWidth(1, kStartWidth);
  m_list->setColumnWidth(2, kEndWidth);
  m_list->setRootIsDecorated(false);
  m_list->setAllColumnsShowFocus(true);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setIconSize(QSize(16, 16));
  m_list->setMinimumSize(kIdWidth + kStartWidth + kEndWidth + 24, 200);

  m_selectAll = new QCheckBox(UiText(texts.selectAll), this);
  m_selectAll->setObjectName(QStringLiteral("check1020"));
  m_size = new QLabel(texts.initialSize, this);
  m_size->setObjectName(QStringLiteral("text1034"));
  m_size->setVisible(texts.sizeShown);

  m_channelBox = new QGroupBox(UiText(kChannelBoxText), this);
  m_channelBox->setObjectName(QStringLiteral("group1131"));
  m_channel1 = new QRadioButton(UiText(kChannel1Text), m_channelBox);
  m_channel1->setObjectName(QStringLiteral("radio1094"));
  m_channel2 = new QRadioButton(UiText(kChannel2Text), m_channelBox);
  m_channel2->setObjectName(QStringLiteral("radio1129"));
  m_channelBoth = new QRadioButton(UiText(kChannelBothText), m_channelBox);
  m_channelBoth->setObjectName(QStringLiteral("radio1130"));
  // The three buttons exclude one another as children of one box, and one is checked from the
  // start. ChosenChannel relies on this: neither both nor the first means the second.
  m_channelBoth->setChecked(true);
  auto* channels = new QHBoxLayout(m_channelBox);
  channels->addWidget(m_channel1);
  channels->addWidget(m_channel2);
  channels->addWidget(m_channelBoth);
  // Only a backup of a side-by-side group can keep one camera's half.
  m_channelBox->setVisible(m_plan.channelChoice);

  auto* buttons = new QDialogButtonBox(this);
  m_action = buttons->addButton(UiText(texts.button), QDialogButtonBox::AcceptRole);
  m_action->setObjectName(QStringLiteral("button1003"));
  m_action->setDefault(true);
  buttons->addButton(QDialogButtonBox::Cancel);
  // The action decides itself whether the dialog closes.
  connect(m_action, &QPushButton::clicked, this, &BackupDialog::Act);
  connect(buttons, &QDialogButtonBox::rejected, this, &BackupDialog::reject);

  auto* below = new QHBoxLayout;
  below->addWidget(m_selectAll);
  below->addStretch(1);
  below->addWidget(m_size);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_list, 1);
  layout->addLayout(below);
  layout->addWidget(m_channelBox);
  layout->addWidget(buttons);

  Fill();
  connect(m_list, &QTreeWidget::itemChanged, this, [this] {
    if (!m_filling) UpdateSize();
  });
  // Unlike toggled, clicked is not raised by setChecked, so Fill can check the box without running
  // CheckAll.
  connect(m_selectAll, &QCheckBox::clicked, this, &BackupDialog::CheckAll);
}

BackupDialog::~BackupDialog() = default;

void BackupDialog::Begin() {
  if (m_plan.noSelection) {
    // The dialog itself was never shown, so the warning belongs to its parent. The reject that
    // follows still emits finished for whoever waits on it.
    Tell(parentWidget(), UiText(303), UiText(147), MsgIcon::Warning);
    reject();
    return;
  }
  if (Hook()) {
    show();
    Hook()(*this);
    // A hook that pressed a button may have ended the dialog already; rejecting it again would
    // overwrite an accepted result.
    if (isVisible()) reject();
    return;
  }
  open();
}

void BackupDialog::SetExecHook(ExecHook hook) { Hook() = std::move(hook); }

QRadioButton* BackupDialog::ChannelButton(int channel) const {
  switch (channel) {
    case 1: return m_channel1;
    case 2: return m_channel2;
    case 3: return m_channelBoth;
    default: return nullptr;
  }
}

std::vector<bool> BackupDialog::Checked() const {
  std::vector<bool> out;
  for (int i = 0; i < m_list->topLevelItemCount(); ++i)
    out.push_back(m_list->topLevelItem(i)->checkState(0) == Qt::Checked);
  return out;
}

void BackupDialog::Fill() {
  m_filling = true;
  bool anyChecked = false;
  for (const BackupRow& row : m_plan.rows) {
    auto* item = new QTreeWidgetItem({row.id, row.start, row.end});
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setIcon(0, RecordingImage(row.image));
    // Locked recordings start checked. Repair rows are never marked as locked, so they open
    // unchecked.
    const bool on = row.locked;
    item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    anyChecked = anyChecked || on;
    m_list->addTopLevelItem(item);
  }
  if (m_plan.fixedChoice) {
    // A locked group is handled whole: every row stays checked.
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) m_list->topLevelItem(i)->setCheckState(0, Qt::Checked);
    m_list->setEnabled(false);
    m_selectAll->setChecked(true);
    m_selectAll->setEnabled(false);
  }
  m_filling = false;
  // The times are never cut short: a column is as wide as its widest text
  // (at least its usual width), and the list shows every column.
  int total = 0;
  const int usual[] = {kIdWidth, kStartWidth, kEndWidth};
  for (int c = 0; c < 3; ++c) {
    m_list->resizeColumnToContents(c);
    m_list->setColumnWidth(c, std::max(usual[c], m_list->columnWidth(c)));
    total += m_list->columnWidth(c);
  }
  // Adds the frame on both sides and room for the scroll bar: columns of 80, 150 and 150 need 380
  // plus these. This replaces the minimum width from the constructor; the minimum height of 200
  // stays.
  m_list->setMinimumWidth(total + 2 * m_list->frameWidth() + m_list->verticalScrollBar()->sizeHint().width());
  // With nothing checked BackupSizeText would answer "?   MB"; leaving the label alone keeps the
  // mode's initial text, such as "0   MB".
  if (anyChecked) UpdateSize();
}

void BackupDialog::UpdateSize() { m_size->setText(BackupSizeText(m_plan, Checked())); }

void BackupDialog::CheckAll(bool on) {
  // Holds back the update that each changed row would cause, so checking 50 rows adds up the sizes
  // once and not 50 times.
  m_filling = true;
  for (int i = 0; i < m_list->topLevelItemCount(); ++i)
    m_list->topLevelItem(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
  m_filling = false;
  UpdateSize();
}

int BackupDialog::ChosenChannel() const {
  if (m_channelBoth->isChecked()) return 3;
  return m_channel1->isChecked() ? 1 : 2;
}

void BackupDialog::Act() {
  QString error;
  // An empty error does not mean there is a job. With nothing checked the result has started false
  // and the dialog is still accepted, so the caller must look at started and not just at the
  // dialog code.
  BackupDialogResult result = BuildBackupResult(m_input, m_plan, Checked(), ChosenChannel(), &error);
  if (!error.isEmpty()) {
    // Nothing is started; the choice stays so the user can change it.
    Tell(this, error, UiText(147), MsgIcon::Error);
    return;
  }
  m_result = std::move(result);
  accept();
}

}  // namespace zm
