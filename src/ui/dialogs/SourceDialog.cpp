/*
 * Lets the user choose one of three kinds of source and writes the choice into the caller's
 * SourceDescription. The kind in m_kind decides: SetKind keeps it in step with the radio buttons,
 * browsing or picking a drive goes through SetKind too, and Apply branches on it. Apply leaves the
 * fields of the other kinds as they were, so a reader of the description must go by its kind. The
 * description is held by pointer and has to outlive the dialog, as cancelling writes to it as
 * well.
 */
#include "SourceDialog.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include "DebugTrace.h"
#include "UiMessage.h"
#include "UiSettings.h"
#include "UiText.h"
#include "ZMFunctions.h"

namespace zm {

std::vector<DriveEntry> ListDrives() {
  // The drive table holds only what may be a camera card: registered images
  // and devices first, then removable whole disks; never a fixed disk.
  std::vector<DriveEntry> drives = Host().Drives();
  ZM_TRACE("SourceDialog: %zu drive(s)\n", drives.size());
  return drives;
}

std::string SourceAddress(int number) { return "car2://" + std::to_string(number); }

SourceDialog::SourceDialog(SourceDescription* desc, ZMCtrl* facade, UiSettings* settings, QWidget* parent)
    : QDialog(parent), m_desc(desc), m_facade(facade), m_settings(settings) {
  // Replaces null settings by an own object, so the rest of the dialog can use m_settings without
  // a check.
  if (!m_settings) {
    m_ownSettings = std::make_unique<UiSettings>();
    m_settings = m_ownSettings.get();
  }
  setWindowTitle(UiText(401));
  m_disk = new QRadioButton(UiText(402), this);
  m_file = new QRadioButton(UiText(32798), this);
  m_path = new QRadioButton(UiText(126), this);
  auto* kinds = new QButtonGroup(this);
  kinds->addButton(m_disk);
  kinds->addButton(m_file);
  kinds->addButton(m_path);
  m_drives = new QComboBox(this);
  m_password = new QLineEdit(this);
  m_password->setEchoMode(QLineEdit::Password);
  auto* passwordLabel = new QLabel(UiText(403), this);
  passwordLabel->setBuddy(m_password);
  m_fileEdit = new QLineEdit(this);
  m_folderEdit = new QLineEdit(this);
  m_fileBrowse = new QPushButton(QStringLiteral("..."), this);
  m_folderBrowse = new QPushButton(QStringLiteral("..."), this);
  // An auto-default button takes over the Enter key while it has the focus; with this off, Enter
  // stays with the apply button.
  for (QPushButton* b : {m_fileBrowse, m_folderBrowse}) b->setAutoDefault(false);

  auto* buttons = new QDialogButtonBox(this);
  m_apply = buttons->addButton(UiText(129), QDialogButtonBox::AcceptRole);
  m_apply->setDefault(true);
  buttons->addButton(QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &SourceDialog::Apply);
  connect(buttons, &QDialogButtonBox::rejected, this, &SourceDialog::reject);

  auto* grid = new QGridLayout(this);
  grid->addWidget(m_disk, 0, 0);
  grid->addWidget(m_drives, 0, 1, 1, 2);
  grid->addWidget(passwordLabel, 1, 0, Qt::AlignRight);
  grid->addWidget(m_password, 1, 1, 1, 2);
  grid->addWidget(m_file, 2, 0);
  grid->addWidget(m_fileEdit, 2, 1);
  grid->addWidget(m_fileBrowse, 2, 2);
  grid->addWidget(m_path, 3, 0);
  grid->addWidget(m_folderEdit, 3, 1);
  grid->addWidget(m_folderBrowse, 3, 2);
  grid->addWidget(buttons, 4, 0, 1, 3);
  grid->setColumnMinimumWidth(1, 280);

  m_disk->setChecked(true);
  // The combo box gets one item per entry in the same order, because Apply uses its index to look
  // up the drive in m_accepted.
  m_accepted = ListDrives();
  for (const DriveEntry& d : m_accepted) m_drives->addItem(QString::fromStdString(d.node));
  if (!m_accepted.empty()) m_drives->setCurrentIndex(0);
  // Preselects the drive that an earlier Apply or reject left in the description. If it is no
  // longer listed, the first drive stays selected.
  if (m_desc && !m_desc->roots.empty()) {
    const int at = m_drives->findText(QString::fromStdString(m_desc->roots.front()), Qt::MatchExactly);
    if (at >= 0) m_drives->setCurrentIndex(at);
  }
  m_kind = 'C';
  m_folderEdit->setText(m_settings->FolderPath());

  connect(m_disk, &QRadioButton::clicked, this, [this] { SetKind('C'); });
  connect(m_file, &QRadioButton::clicked, this, [this] { SetKind('F'); });
  connect(m_path, &QRadioButton::clicked, this, [this] { SetKind('L'); });
  // The activated signal comes from the user's choice and not from setCurrentIndex, so a selection
  // made by code does not change the kind.
  connect(m_drives, &QComboBox::activated, this, [this] { SetKind('C'); });
  connect(m_fileBrowse, &QPushButton::clicked, this, &SourceDialog::ChooseFile);
  connect(m_folderBrowse, &QPushButton::clicked, this, &SourceDialog::ChooseFolder);
}

SourceDialog::~SourceDialog() = default;

void SourceDialog::SetKind(char kind) {
  m_kind = kind;
  QRadioButton* on = kind == 'F' ? m_file : kind == 'L' ? m_path : m_disk;
  on->setChecked(true);  // the group unchecks the other two
}

void SourceDialog::ChooseFile() {
  // The browser may be answered after the dialog is gone; the pointer is then null and the answer
  // is dropped. A chooser set from outside answers at once through the same lambda.
  auto chosen = [self = QPointer<SourceDialog>(this)](const QString& path) {
    if (self) self->FileChosen(path);
  };
  if (m_chooseFile) {
    chosen(m_chooseFile(this));
    return;
  }
  AskOpenFileNameThen(this, QString(), QStringLiteral("Files(*.avi)"), std::move(chosen));
}

void SourceDialog::FileChosen(const QString& path) {
  // A cancelled choice keeps the earlier file name but still switches to FILE.
  if (!path.isEmpty()) m_fileEdit->setText(path);
  SetKind('F');
}

void SourceDialog::ChooseFolder() {
  auto chosen = [self = QPointer<SourceDialog>(this)](const QString& folder) {
    if (self) self->FolderChoiceMade(folder);
  };
  const QString before = m_settings->FolderPath();
  if (m_chooseFolder) {
    chosen(m_chooseFolder(this, UiText(335), before));
    return;
  }
  AskFolderThen(this, UiText(335), before, std::move(chosen));
}

void SourceDialog::FolderChoiceMade(QString chosen) {
  if (chosen.isEmpty()) return;
  // Sent before the slash is added and the settings are written: for "D:/rec" the listeners get
  // just that, while the settings get "D:/rec/".
  emit FolderChosen(chosen);
  if (!chosen.endsWith('/')) chosen += '/';
  if (m_settings->SetFolderPath(chosen)) {
    m_folderEdit->setText(chosen);
  } else {
    Tell(this, UiText(310), QString(), MsgIcon::Warning);
  }
  // After a failed write the edit still holds the earlier folder, and PATH is selected for that
  // one. With an empty edit the kind stays as it was.
  if (!m_folderEdit->text().isEmpty()) SetKind('L');
}

void SourceDialog::Apply() {
  if (!m_desc) return;
  if (m_kind == 'F') {
    const QString path = m_fileEdit->text();
    // Returns without accepting, so the dialog stays open until a file is named or the user
    // cancels.
    if (path.isEmpty()) return;
    m_desc->filePath = path.toStdString();
  } else if (m_kind == 'L') {
    const QString path = m_folderEdit->text();
    if (path.isEmpty()) return;
    m_desc->folderPath = path.toStdString();
  } else {
    const int at = m_drives->currentIndex();
    if (m_disk->isChecked() && (at < 0 || at >= static_cast<int>(m_accepted.size()))) {
      Tell(this, QStringLiteral("Please select the disk."), QString(), MsgIcon::Information);
      return;
    }
    if (at >= 0 && at < static_cast<int>(m_accepted.size())) m_desc->drive = m_accepted[at];
    // The source open so far is closed before the next one is opened, even when the chosen entry
    // has no number and nothing follows.
    if (m_facade) ZMCtrl_CloseSource(m_facade);
    m_desc->roots.clear();
    m_desc->password = m_password->text().toStdString();
    m_desc->devicePath.clear();
    // A negative number means no card: roots and devicePath stay empty and nothing is opened, yet
    // the dialog is accepted.
    if (m_desc->drive.number >= 0) {
      // The card's node (or image path) is what the card layer opens; its
      // place in the drive table is the number of its source address.
      const std::string address = SourceAddress(m_desc->drive.number);
      if (m_facade) ZMCtrl_OpenSource(m_facade, address);
      m_desc->devicePath = m_desc->drive.node;
      m_desc->roots.push_back(m_desc->drive.node);
      ZM_TRACE("SourceDialog: card %s\n", address.c_str());
    }
  }
  m_desc->kind = m_kind;
  accept();
}

// QDialog answers the closing of a visible window by calling the virtual reject, so the window's
// close button also runs the override below.
void SourceDialog::closeEvent(QCloseEvent* e) { QDialog::closeEvent(e); }

void SourceDialog::reject() {
  ZM_TRACE("SourceDialog: closed\n");
  // Keeps the drive shown at this moment as the first root, where the constructor of a later
  // dialog on the same description looks for it. The kind, the password and the paths are left
  // alone.
  if (m_desc) {
    m_desc->roots.clear();
    m_desc->roots.push_back(m_drives->currentText().toStdString());
  }
  QDialog::reject();
}

}  // namespace zm

#include "moc_SourceDialog.cpp"
