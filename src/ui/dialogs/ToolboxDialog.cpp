/*
 * Builds a two-tab card tool window and runs its card commands one at a time on a single
 * std::thread. A command reads the widgets on the dialog's thread, copies the values into a
 * closure and passes it to StartWorker; the closure fills a shared result, and a second closure,
 * queued back to the dialog's thread, shows messages from it. Commands that need an answer first
 * are chains of callbacks, so each link checks again that the dialog is alive and visible. The
 * flag m_workerRunning is touched only on the dialog's thread; it blocks a second worker and keeps
 * the dialog from ending. Formatting and firmware upload end the dialog with accept(), while the
 * other card commands leave it open.
 */
#include "ToolboxDialog.h"

#include <QDir>
#include <QPointer>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "CDiskSystem.h"
#include "CardLock.h"
#include "DebugTrace.h"
#include "FolderChoice.h"
#include "HostStorage.h"
#include "PcPartition.h"
#include "SourceDialog.h"
#include "UiMessage.h"
#include "UiSettings.h"
#include "UiText.h"

namespace zm {
namespace {

using namespace toolbox;

// Overwrites a secret before its memory is given back.
void Wipe(std::string& s) {
  if (!s.empty()) {
    // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
    // never read again.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  }
  s.clear();
}

void Wipe(QString& s) {
  if (!s.isEmpty()) {
    // QString copies share one buffer, so this takes a private one before zeroing. Another QString
    // still sharing the old buffer keeps its text; the wipe reaches the characters only where this
    // string is their sole owner.
    s.detach();
    volatile char16_t* p = reinterpret_cast<char16_t*>(s.data());
    for (qsizetype i = 0; i < s.size(); ++i) p[i] = 0;
  }
  s.clear();
}

// The settings file holds these switches as text. The constructor compares with "1", so a missing
// entry or any other text reads as off.
QString Bit(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

const QString kMapSection = QStringLiteral("GoogleMap");

// Whether the card in `drive` refuses writing (its lock switch, a read-only
// device or image). Opening it for writing writes nothing. Worker thread.
bool RefusesWriting(const std::string& drive) {
  // No drive counts as "not refused": the caller's command then runs and reports its own result
  // for the empty name.
  if (drive.empty()) return false;
  int err = 0;
  std::unique_ptr<RawHandle> handle = Host().OpenPath(drive, Access::ReadWrite, kOpenNormal, &err);
  // Only a failed open with a write-protection error counts. A failure for another reason, such as
  // a missing device, gives false and is left for the command itself to report. The handle, if
  // there is one, closes on return.
  return !handle && IsWriteProtected(err);
}

// The card's passwords while they travel to the worker: wiped once used,
// and in any case when the last holder lets go of them.
struct Secrets {
  // Held through a shared_ptr, so copying the closures that carry it never copies the password
  // text, and one Clear() reaches the only instance.
  std::string oldPassword, newPassword;
  void Clear() {
    Wipe(oldPassword);
    Wipe(newPassword);
  }
  ~Secrets() { Clear(); }
};

}  // namespace

// Order matters here: the tab builders create the widgets that the later lines fill from the setup
// and the settings, and m_setup is already initialised because BuildToolTab reads the time zone
// from it.
ToolboxDialog::ToolboxDialog(const ToolboxSetup& setup, UiSettings* settings, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_setup(setup) {
  setObjectName(QStringLiteral("ToolBox"));
  setWindowTitle(UiText(431));
  setModal(true);

  m_tabs = new QTabWidget(this);
  auto* tool = new QWidget;
  auto* device = new QWidget;
  // Must run before BuildDeviceTab: this call assigns m_cardControls as a whole, and the other
  // appends to it. Swapped, the device tab's buttons would drop out of the list and stay enabled
  // during a worker.
  BuildToolTab(tool);
  BuildDeviceTab(device);
  m_tabs->addTab(tool, UiText(431));
  m_tabs->addTab(device, tr("Device"));

  m_progress = new QProgressBar(this);
  Name(m_progress, id::kProgress);
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  m_progress->setTextVisible(true);
  // The colours the progress bar always had: a red groove, a blue bar.
  m_progress->setStyleSheet(QStringLiteral(
      "QProgressBar { background: #ff0000; border: 1px solid #808080; text-align: center; }"
      "QProgressBar::chunk { background: #0000ff; }"));
  // Hidden until StartWorker shows it, and hidden again when the worker's closing call arrives.
  m_progress->hide();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_tabs);
  layout->addWidget(m_progress);

  // The drive table: preselect the main window's first root.
  for (const DriveEntry& d : ListDrives()) m_drives->addItem(QString::fromStdString(d.node));
  if (m_drives->count() == 0) ZM_TRACE("Disk Error!!\n");
  // findText gives -1 when the main window's root is not among the listed drives; the first entry
  // is then taken. With an empty list nothing is selected and CurrentDrive() returns an empty
  // string.
  const int at = m_drives->findText(QString::fromStdString(m_setup.firstRoot), Qt::MatchExactly);
  m_drives->setCurrentIndex(at >= 0 ? at : 0);

  // A map number outside the list is moved to the nearest entry: with four maps, 7 selects index 3
  // and -2 selects index 0.
  m_map->setCurrentIndex(std::clamp(m_setup.mapNumber, 0, m_map->count() - 1));
  m_defaultVisible->setChecked(m_settings->Value(kMapSection, QStringLiteral("Enable")) == QLatin1String("1"));
  {
    // The check box is already connected to OnShowInfo. Without the blocker, loading a stored "1"
    // would write it straight back and emit showInfoChanged. "Default Visible" has no such
    // connection and needs no blocker.
    const QSignalBlocker block(m_showInfo);
    m_showInfo->setChecked(m_settings->Value(kMapSection, QStringLiteral("ShowInfo")) == QLatin1String("1"));
  }
  m_folder->setText(m_settings->FolderPath());
}

ToolboxDialog::~ToolboxDialog() {
  // The worker reports to this dialog; it must end before the dialog goes.
  if (m_worker.joinable()) m_worker.join();
}

// Builds the object name that Control() looks up, for example "tb12" for the number 12. Both must
// use the same pattern.
void ToolboxDialog::Name(QWidget* w, int id) { w->setObjectName(QStringLiteral("tb%1").arg(id)); }

QWidget* ToolboxDialog::Control(int id) const {
  // Searches the whole widget tree below the dialog, and gives null when no control carries that
  // number.
  return findChild<QWidget*>(QStringLiteral("tb%1").arg(id));
}

void ToolboxDialog::BuildToolTab(QWidget* page) {
  auto* layout = new QVBoxLayout(page);

  // Format and firmware.
  auto* format = new QGroupBox(UiText(432), page);
  auto* fl = new QGridLayout(format);
  // Stays empty here; the constructor fills it once both tabs exist.
  m_drives = new QComboBox(format);
  Name(m_drives, id::kDrives);
  m_drives->setMinimumContentsLength(24);
  // The width follows the minimum of 24 characters and not the longest entry, so a long device
  // name cannot stretch the dialog.
  m_drives->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  auto* formatButton = new QPushButton(UiText(433), format);
  Name(formatButton, id::kFormat);
  auto* firmware = new QPushButton(UiText(434), format);
  Name(firmware, id::kFirmware);
  auto* firmware120 = new QPushButton(tr("Upload to 120M"), format);
  Name(firmware120, id::kFirmware120);
  auto* firmware125 = new QPushButton(tr("Upload to 125M"), format);
  Name(firmware125, id::kFirmware125);
  fl->addWidget(m_drives, 0, 0, 1, 2);
  fl->addWidget(formatButton, 1, 0);
  fl->addWidget(firmware, 1, 1);
  fl->addWidget(firmware120, 2, 0);
  fl->addWidget(firmware125, 2, 1);
  layout->addWidget(format);
  connect(formatButton, &QPushButton::clicked, this, [this] { OnFormat(false); });
  // The three upload buttons share one handler and differ only in the number they pass, from which
  // FirmwareTarget() later picks the target. `id = id` makes a plain copy, because a structured
  // binding cannot be captured directly before C++20.
  for (auto [button, id] : {std::pair{firmware, id::kFirmware}, std::pair{firmware120, id::kFirmware120},
                            std::pair{firmware125, id::kFirmware125}})
    connect(button, &QPushButton::clicked, this, [this, id = id] { OnFirmware(id); });

  // Password.
  auto* password = new QGroupBox(UiText(442), page);
  Name(password, id::kPasswordGroup);
  auto* pl = new QFormLayout(password);
  m_oldPassword = new QLineEdit(password);
  m_newPassword = new QLineEdit(password);
  m_confirmPassword = new QLineEdit(password);
  Name(m_oldPassword, id::kOldPassword);
  Name(m_newPassword, id::kNewPassword);
  Name(m_confirmPassword, id::kConfirmPassword);
  for (QLineEdit* e : {m_oldPassword, m_newPassword, m_confirmPassword}) e->setEchoMode(QLineEdit::Password);
  pl->addRow(UiText(443), m_oldPassword);
  pl->addRow(UiText(444), m_newPassword);
  pl->addRow(UiText(445), m_confirmPassword);
  auto* setPassword = new QPushButton(UiText(441), password);
  Name(setPassword, id::kSetPassword);
  pl->addRow(QString(), setPassword);
  layout->addWidget(password);
  connect(setPassword, &QPushButton::clicked, this, [this] { OnSetPassword(); });

  // Map choice and speed test side by side.
  auto* row = new QHBoxLayout;
  auto* map = new QGroupBox(UiText(117), page);
  Name(map, id::kMapGroup);
  auto* ml = new QVBoxLayout(map);
  m_map = new QComboBox(map);
  Name(m_map, id::kMapList);
  m_map->addItems(MapItems());
  auto* apply = new QPushButton(UiText(129), map);
  Name(apply, id::kMapApply);
  ml->addWidget(m_map);
  ml->addWidget(apply);
  row->addWidget(map);
  // Only announces the choice and touches no card, so this button is left out of m_cardControls
  // and works while a worker runs.
  connect(apply, &QPushButton::clicked, this, [this] { emit mapChosen(m_map->currentIndex()); });

  auto* speed = new QGroupBox(UiText(122), page);
  Name(speed, id::kSpeedGroup);
  auto* sl = new QVBoxLayout(speed);
  auto* test = new QPushButton(UiText(123), speed);
  Name(test, id::kSpeedTest);
  auto* zone = new QLabel(CurrentTimeZoneText(m_setup.timeZoneHours), speed);
  Name(zone, id::kTimeZoneStatic);
  sl->addWidget(test);
  sl->addWidget(zone);
  row->addWidget(speed);
  layout->addLayout(row);
  connect(test, &QPushButton::clicked, this, [this] { OnSpeedTest(); });

  auto* about = new QPushButton(UiText(452), page);
  Name(about, id::kAbout);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(about);
  layout->addLayout(bottom);
  layout->addStretch();
  connect(about, &QPushButton::clicked, this, [this] { emit aboutRequested(); });

  // Every control here either starts a card command or, like the drive list, decides which card is
  // meant. BuildDeviceTab adds its own buttons to this list.
  m_cardControls = {m_drives, formatButton, firmware, firmware120, firmware125, setPassword, test};
}

void ToolboxDialog::BuildDeviceTab(QWidget* page) {
  auto* layout = new QVBoxLayout(page);

  // Device settings.
  auto* device = new QGroupBox(UiText(438), page);
  auto* dl = new QGridLayout(device);
  auto* video = new QGroupBox(UiText(125), device);
  auto* vl = new QFormLayout(video);
  m_resolution = new QComboBox(video);
  m_frameRate = new QComboBox(video);
  m_tvOut = new QComboBox(video);
  Name(m_resolution, id::kResolution);
  Name(m_frameRate, id::kFrameRate);
  Name(m_tvOut, id::kTvOut);
  m_resolution->addItems(ResolutionItems());
  m_frameRate->addItems(FrameRateItems());
  m_tvOut->addItems(TvOutItems());
  vl->addRow(UiText(171), m_resolution);
  vl->addRow(UiText(124), m_frameRate);
  vl->addRow(UiText(439), m_tvOut);
  auto* audio = new QGroupBox(UiText(127), device);
  auto* al = new QFormLayout(audio);
  m_microphone = new QComboBox(audio);
  Name(m_microphone, id::kMicrophone);
  m_microphone->addItems(MicrophoneItems());
  al->addRow(m_microphone);
  auto* gsensor = new QGroupBox(UiText(32792), device);
  auto* gl = new QGridLayout(gsensor);
  const char* const axes[3] = {"X", "Y", "Z"};
  const int sliderIds[3] = {id::kAxisX, id::kAxisY, id::kAxisZ};
  const int valueIds[3] = {id::kAxisXValue, id::kAxisYValue, id::kAxisZValue};
  for (int i = 0; i < 3; ++i) {
    m_axis[i] = new QSlider(Qt::Horizontal, gsensor);
    Name(m_axis[i], sliderIds[i]);
    m_axis[i]->setRange(kAxisMin, kAxisMax);
    m_axisValue[i] = new QLabel(gsensor);
    Name(m_axisValue[i], valueIds[i]);
    m_axisValue[i]->setMinimumWidth(24);
    // The lambda outlives the loop pass, so it captures this label pointer by value. With the
    // label as context object, the connection ends when the label is destroyed.
    QLabel* value = m_axisValue[i];
    connect(m_axis[i], &QSlider::valueChanged, value, [value](int v) { value->setText(QString::number(v)); });
    // Set after the connection is made, so the change to 10 also writes the number beside the
    // slider.
    m_axis[i]->setValue(10);
    gl->addWidget(new QLabel(QStringLiteral("%1 %2").arg(QLatin1String(axes[i]), UiText(131)), gsensor), i, 0);
    gl->addWidget(m_axis[i], i, 1);
    gl->addWidget(m_axisValue[i], i, 2);
  }
  auto* setDevice = new QPushButton(UiText(441), device);
  Name(setDevice, id::kSetDevice);
  dl->addWidget(video, 0, 0, 2, 1);
  dl->addWidget(audio, 0, 1);
  dl->addWidget(gsensor, 1, 1);
  dl->addWidget(setDevice, 2, 1, Qt::AlignRight);
  layout->addWidget(device);
  connect(setDevice, &QPushButton::clicked, this, [this] { OnSetDevice(); });

  // Time zone.
  auto* zone = new QGroupBox(UiText(115), page);
  auto* zl = new QHBoxLayout(zone);
  m_timeZone = new QComboBox(zone);
  Name(m_timeZone, id::kTimeZone);
  // The row number is the time zone index: OnSetTimeZone hands the current row to TimeZoneHours(),
  // so entries must stay in index order.
  for (int i = 0; i < kTimeZoneCount; ++i) m_timeZone->addItem(TimeZoneText(i));
  m_timeZone->setCurrentIndex(kTimeZoneInitial);
  auto* setZone = new QPushButton(UiText(441), zone);
  Name(setZone, id::kSetTimeZone);
  zl->addWidget(m_timeZone, 1);
  zl->addWidget(setZone);
  layout->addWidget(zone);
  connect(setZone, &QPushButton::clicked, this, [this] { OnSetTimeZone(); });

  // Backup folder.
  auto* folder = new QGroupBox(UiText(436), page);
  auto* bl = new QHBoxLayout(folder);
  m_folder = new QLineEdit(folder);
  Name(m_folder, id::kFolderField);
  // The text changes only through the folder chooser and the stored path, never by typing.
  m_folder->setReadOnly(true);
  auto* select = new QPushButton(UiText(437), folder);
  Name(select, id::kSelectFolder);
  bl->addWidget(m_folder, 1);
  bl->addWidget(select);
  layout->addWidget(folder);
  connect(select, &QPushButton::clicked, this, [this] { OnSelectFolder(); });

  // Map window, repair, and giving the card back to the PC.
  auto* row = new QHBoxLayout;
  auto* mapWindow = new QGroupBox(UiText(446), page);
  auto* mw = new QVBoxLayout(mapWindow);
  auto* showMap = new QPushButton(UiText(447), mapWindow);
  Name(showMap, id::kShowMap);
  m_defaultVisible = new QCheckBox(UiText(448), mapWindow);
  Name(m_defaultVisible, id::kDefaultVisible);
  m_showInfo = new QCheckBox(UiText(449), mapWindow);
  Name(m_showInfo, id::kShowInfo);
  mw->addWidget(showMap);
  mw->addWidget(m_defaultVisible);
  mw->addWidget(m_showInfo);
  row->addWidget(mapWindow);
  connect(showMap, &QPushButton::clicked, this, [this] { OnShowMap(); });
  connect(m_showInfo, &QCheckBox::toggled, this, [this](bool on) { OnShowInfo(on); });

  auto* side = new QVBoxLayout;
  auto* repair = new QGroupBox(UiText(450), page);
  auto* rl = new QVBoxLayout(repair);
  auto* repairButton = new QPushButton(UiText(451), repair);
  Name(repairButton, id::kRepair);
  rl->addWidget(repairButton);
  side->addWidget(repair);
  connect(repairButton, &QPushButton::clicked, this, [this] {
    // The flag is set before accept(), because ending the dialog emits signals whose receivers may
    // already read Outcome().
    m_outcome.repairRequested = true;
    accept();
  });
  auto* removeFormat = new QPushButton(UiText(435), page);
  Name(removeFormat, id::kRemoveFormat);
  side->addWidget(removeFormat);
  side->addStretch();
  row->addLayout(side);
  layout->addLayout(row);
  layout->addStretch();
  connect(removeFormat, &QPushButton::clicked, this, [this] { OnFormat(true); });

  // The casts give the braced list a single element type, since it mixes button pointers with what
  // the vector stores as QWidget*.
  for (QWidget* w : {static_cast<QWidget*>(setDevice), static_cast<QWidget*>(setZone),
                     static_cast<QWidget*>(select), static_cast<QWidget*>(repairButton),
                     static_cast<QWidget*>(removeFormat), static_cast<QWidget*>(showMap)})
    m_cardControls.push_back(w);
}

// --- closing ----------------------------------------------------------------

void ToolboxDialog::closeEvent(QCloseEvent* e) {
  if (m_workerRunning) {
    // Ignoring the event keeps the window open. The base class would go through reject(), which
    // refuses as well.
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

void ToolboxDialog::reject() {
  // Reached by the Escape key as well as by closing the window.
  if (m_workerRunning) return;
  QDialog::reject();
}

void ToolboxDialog::done(int result) {
  // The last gate, since accept() and reject() both pass through here. StartWorker clears the flag
  // before it calls `finished`, which is why a command can end the dialog from there.
  if (m_workerRunning) return;
  // The main window's root list becomes the drive chosen here.
  m_outcome.root = CurrentDrive();
  QDialog::done(result);
}

// --- shared steps -------------------------------------------------------------

std::string ToolboxDialog::CurrentDrive() const { return m_drives->currentText().toStdString(); }

void ToolboxDialog::SettingsNotWritten() {
  ZM_TRACE("ToolboxDialog: the settings file could not be written\n");
  // Told over the main window: the dialog may be ending.
  Tell(parentWidget() ? parentWidget() : this,
       tr("The settings file %1 cannot be written: the choice is not kept.")
           .arg(QDir::toNativeSeparators(m_settings->Path())),
       UiText(147), MsgIcon::Warning);
}

void ToolboxDialog::KeepDefaultVisible() {
  // The settings file lives in the user's folder, so it tells nothing
  // about the card.
  if (!m_settings->SetValue(kMapSection, QStringLiteral("Enable"), Bit(m_defaultVisible->isChecked())))
    SettingsNotWritten();
}

void ToolboxDialog::TellWriteProtected() { Tell(this, WriteProtectedMessage(), UiText(147), MsgIcon::Warning); }

// The first half of a command that asks a question in between. It names no card to StartWorker, so
// no lock is held while the user thinks; the command's later worker takes its own.
void ToolboxDialog::CheckWritableThen(const std::string& drive, std::function<void()> next) {
  // Shared by both closures because this function returns long before they run. The worker writes
  // it and the dialog's thread reads it only after joining, so it needs no mutex.
  auto locked = std::make_shared<bool>(false);
  StartWorker([drive, locked] { *locked = RefusesWriting(drive); },
              [this, locked, next = std::move(next)] {
                if (*locked) {
                  TellWriteProtected();
                  return true;
                }
                // `next` opens a question or starts another worker, so the command is still going:
                // false holds back workerFinished. The refusal above ends the command and returns
                // true.
                next();
                return false;
              },
              false);
}

// For commands without a question, the check and the write share one worker and one card lock.
// When the lock itself is refused, StartWorker tells the user and neither `write` nor `messages`
// is called.
void ToolboxDialog::WriteCard(const std::string& drive, std::function<int()> write,
                              std::function<std::vector<Message>(int)> messages) {
  struct Result {
    bool locked = false;
    int code = -1;
  };
  auto result = std::make_shared<Result>();
  StartWorker(
      [drive, result, write = std::move(write)] {
        // The code from `write` is looked at only when the card was not locked, so the initial -1
        // is never shown as a result.
        result->locked = RefusesWriting(drive);
        if (!result->locked) result->code = write();
      },
      [this, result, messages = std::move(messages)] {
        if (result->locked)
          TellWriteProtected();
        else
          Show(messages(result->code));
        return true;
      },
      false, drive);
}

QWidget* ToolboxDialog::Lasting() { return parentWidget() ? parentWidget() : this; }

void ToolboxDialog::Show(const std::vector<Message>& messages, QWidget* over) {
  for (const Message& m : messages) Tell(over ? over : this, m.text, QString(), m.icon);
}

// --- worker -------------------------------------------------------------------

void ToolboxDialog::Progress(void* arg, int percent) {
  // The disk calls take a plain function pointer and a void*, so the dialog travels as `arg`.
  // Queued calls to one object arrive in the order posted: the last percentage is handled before
  // the closing call that hides the bar.
  auto* dialog = static_cast<ToolboxDialog*>(arg);
  // Called on the worker thread: the bar is set on the dialog's thread.
  QMetaObject::invokeMethod(dialog, [dialog, percent] { dialog->SetProgress(percent); }, Qt::QueuedConnection);
}

void ToolboxDialog::SetProgress(int percent) {
  // Out-of-range reports are pulled in: 130 becomes 100 and -5 becomes 0.
  const int p = std::clamp(percent, 0, 100);
  m_progressPeak = std::max(m_progressPeak, p);
  // A maximum of 0 is the busy display, which has no position to set; the peak is still recorded.
  if (m_progress->maximum() > 0) m_progress->setValue(p);
}

void ToolboxDialog::SetCardButtonsEnabled(bool enabled) {
  for (QWidget* w : m_cardControls) w->setEnabled(enabled);
}

void ToolboxDialog::StartWorker(std::function<void()> work, std::function<bool()> finished, bool showPercent,
                                const std::string& writes) {
  // A call during a running worker drops both functions: neither runs and workerFinished is not
  // emitted. Callers that ask something first therefore test the flag again before they get here.
  if (m_workerRunning) return;
  m_workerRunning = true;
  m_progressPeak = 0;
  // Without percentages the bar only shows that something runs.
  m_progress->setRange(0, showPercent ? 100 : 0);
  m_progress->setValue(0);
  m_progress->show();
  SetCardButtonsEnabled(false);
  // Moves into m_worker, which must not be joinable at this point or the program terminates; the
  // closing call below joins the previous thread first. The lambda is mutable so that `finished`
  // can be moved on into that call.
  m_worker = std::thread([this, work = std::move(work), finished = std::move(finished), writes]() mutable {
    // A command that writes has the card to itself while it works: another
    // program using the card makes it refuse at once.
    std::unique_ptr<CardLock> lock;
    std::string holder;
    // Taken on the worker and held for the whole of `work`. On failure the pointer is null and
    // `holder` supplies the name for the message. An empty `writes` asks for no lock and cannot be
    // refused.
    if (!writes.empty()) lock = CardLock::Take(writes, CardUse::Write, &holder);
    const bool refused = !writes.empty() && !lock;
    if (!refused) work();
    // Given back before the closing call is queued, so the card is free again when `finished`
    // runs.
    lock.reset();
    QMetaObject::invokeMethod(
        this,
        [this, finished = std::move(finished), refused, writes, holder] {
          // The thread has nothing left to do but return, so this wait is short. It also makes
          // what `work` stored visible to `finished`.
          if (m_worker.joinable()) m_worker.join();
          // Cleared before `finished` runs: otherwise its accept() would be turned away by done(),
          // and a follow-up StartWorker would return at once.
          m_workerRunning = false;
          m_progress->hide();
          SetCardButtonsEnabled(true);
          // `work` never ran, so `finished` is skipped too: its result still holds the starting
          // values. The command counts as ended and the dialog stays open.
          if (refused) {
            Tell(this, tr("The card %1 is in use by %2. Nothing was changed.")
                           .arg(QString::fromStdString(writes), QString::fromStdString(holder)),
                 UiText(147), MsgIcon::Warning);
            emit workerFinished();
            return;
          }
          if (finished()) emit workerFinished();
        },
        Qt::QueuedConnection);
  });
}

// --- commands -------------------------------------------------------------------

void ToolboxDialog::OnFormat(bool removeFormat) {
  // Copied now and carried through the whole chain, so choosing another drive while the question
  // is open does not change which card is formatted.
  const std::string drive = CurrentDrive();
  if (drive.empty() || m_workerRunning) return;
  KeepDefaultVisible();
  CheckWritableThen(drive, [this, drive, removeFormat] {
    AskYesNoThen(this, removeFormat ? RemoveFormatQuestion() : FormatQuestion(), QString(),
                 [self = QPointer<ToolboxDialog>(this), drive, removeFormat](bool yes) {
                   // The answer may come after the dialog was closed or destroyed. The buttons are
                   // enabled while the question is open, so another command may also have started
                   // a worker by then.
                   if (!yes || !self || !self->isVisible() || self->m_workerRunning) return;
                   self->Format(drive, removeFormat);
                 });
  });
}

void ToolboxDialog::Format(const std::string& drive, bool removeFormat) {
  // Whatever plays from the card lets go of it before it is rewritten.
  emit cardAboutToChange(QString::fromStdString(drive));
  // Set before the work begins, so it holds for a failed format as well as for a good one.
  m_outcome.cardChanged = true;

  struct Result {
    bool ok = false;
    int error = -1;
    bool writeProtected = false;
  };
  // Kept alive by the closures that hold it, since Format() returns before the worker has
  // finished.
  auto result = std::make_shared<Result>();
  // Wrapped in a closure because it runs either at once or later, from the releaser's callback.
  auto start = [this, drive, removeFormat, result] {
  StartWorker(
      [this, drive, removeFormat, result] {
        CDiskSystem disk;
        if (removeFormat) {
          result->ok = disk.RemoveFormat(drive, &ToolboxDialog::Progress, this);
        } else {
          // The disk call receives a bare pointer into this buffer, so the buffer has to live
          // until the call returns.
          const std::vector<uint8_t> tmpl = BuildPcTemplate();
          result->ok = disk.FormatCard(drive, tmpl.data(), static_cast<uint32_t>(tmpl.size()),
                                       &ToolboxDialog::Progress, this, &result->error);
        }
        // Asked of the same disk object that just failed. RemoveFormat reports no error code, so
        // its message depends on this flag; FormatMessages sees only the code, which is why the
        // next line puts the protection error there.
        result->writeProtected = !result->ok && disk.WriteProtectedError();
        if (result->writeProtected) result->error = kErrWriteProtected;
      },
      [this, removeFormat, result] {
        // The card is not what the window had open any more: the dialog
        // ends and the window starts over. What happened is told over the
        // window, which stays.
        Show(removeFormat ? RemoveFormatMessages(result->ok, result->writeProtected)
                          : FormatMessages(result->ok, result->error),
             Lasting());
        // Ends the dialog after success and failure alike.
        accept();
        return true;
      },
      true, drive);
  };
  if (!m_releaser) {
    start();
    return;
  }
  // Nothing else starts while the window lets go of the card.
  SetCardButtonsEnabled(false);
  // The callback starts a worker and touches widgets, so it must be called on the dialog's thread.
  // If the dialog has been closed in the meantime, nothing is formatted.
  m_releaser([self = QPointer<ToolboxDialog>(this), start] {
    if (self && self->isVisible()) start();
  });
}

void ToolboxDialog::OnFirmware(int controlId) {
  const std::string drive = CurrentDrive();
  if (drive.empty() || m_workerRunning) return;
  KeepDefaultVisible();
  // Three steps follow each other: the write check, the question, then the file choice. The drive
  // and button number are carried along by value.
  CheckWritableThen(drive, [this, drive, controlId] {
    const QPointer<ToolboxDialog> self(this);
    AskYesNoThen(this, FirmwareQuestion(), QString(), [self, drive, controlId](bool yes) {
      if (!yes || !self || !self->isVisible()) return;
      AskOpenFileNameThen(self, UiText(334), QStringLiteral("*.*"), [self, drive, controlId](const QString& file) {
        // An empty name means no file was chosen. The running flag is tested here, at the last
        // step before the upload, because another command may have started while the question or
        // chooser was open.
        if (file.isEmpty() || !self || !self->isVisible() || self->m_workerRunning) return;
        self->UploadFirmware(drive, controlId, file);
      });
    });
  });
}

void ToolboxDialog::UploadFirmware(const std::string& drive, int controlId, const QString& file) {
  struct Result {
    bool valid = false;
    int code = -1;
  };
  auto result = std::make_shared<Result>();
  StartWorker(
      [drive, file, target = FirmwareTarget(controlId), result] {
        // The file is checked before the card is touched.
        const std::string path = file.toStdString();
        // The second sum is computed only if the first succeeded, so an image can exist only when
        // both are present. That is what makes the dereferences in the upload call valid.
        const std::optional<uint32_t> bodySum = FirmwareChecksum(path, true);
        const std::optional<uint32_t> fileSum = bodySum ? FirmwareChecksum(path, false) : std::nullopt;
        std::vector<uint8_t> image;
        if (fileSum) {
          QFile in(file);
          if (in.open(QIODevice::ReadOnly)) {
            const qint64 size = in.size();
            // Rounds the size up to whole 512-byte blocks and fills the rest with zeros: 1000
            // bytes give 1511 / 512 = 2 blocks, so 1024 bytes with 24 zeros at the end, while 1024
            // bytes stay 1024. An empty file gives an empty image.
            image.assign(static_cast<size_t>((size + 511) / 512 * 512), 0);
            // A short read clears the image, so a partly read file is never uploaded.
            if (in.read(reinterpret_cast<char*>(image.data()), size) != size) image.clear();
          }
        }
        // Covers a failed checksum, a file that did not open, a short read and an empty file.
        // `valid` stays false and UploadFirmware is not called.
        if (image.empty()) return;
        result->valid = true;
        CDiskSystem disk;
        result->code = disk.UploadFirmware(drive, image.data(), static_cast<uint32_t>(image.size()), *fileSum,
                                           *bodySum, target);
      },
      [this, drive, result] {
        // An unusable file leaves the dialog open for another try; once an upload was attempted,
        // the dialog ends whatever the code.
        if (!result->valid) {
          Tell(this, InvalidFirmwareMessage(), QString(), MsgIcon::Warning);
          return true;
        }
        Show(FirmwareMessages(result->code, QString::fromStdString(drive)), Lasting());
        accept();
        return true;
      },
      false, drive);
}

void ToolboxDialog::OnSetPassword() {
  if (m_workerRunning) return;
  QString oldText = m_oldPassword->text(), newText = m_newPassword->text(), confirm = m_confirmPassword->text();
  // The fields never keep a password once it was used.
  for (QLineEdit* e : {m_oldPassword, m_newPassword, m_confirmPassword}) e->clear();
  // Compared before the confirmation is wiped. Two empty fields count as equal and go on to the
  // card.
  const bool same = newText == confirm;
  Wipe(confirm);
  if (!same) {
    // Leaves before the settings or the card are touched. The fields are already empty, so all
    // three have to be typed again.
    Wipe(oldText);
    Wipe(newText);
    Tell(this, PasswordMismatchMessage(), QString(), MsgIcon::Warning);
    return;
  }
  const std::string drive = CurrentDrive();
  KeepDefaultVisible();
  // std::function needs closures that can be copied, and a shared pointer allows that without
  // duplicating the passwords.
  auto secrets = std::make_shared<Secrets>();
  secrets->oldPassword = oldText.toStdString();
  secrets->newPassword = newText.toStdString();
  Wipe(oldText);
  Wipe(newText);
  WriteCard(
      drive,
      [drive, secrets] {
        CDiskSystem disk;
        const int result = disk.ChangePassword(drive, secrets->oldPassword, secrets->newPassword);
        // Wiped as soon as the card call returns, not when the closures die. If the card is locked
        // or in use this line is not reached, and the destructor does the wiping.
        secrets->Clear();
        return result;
      },
      [drive](int result) { return PasswordMessages(result, QString::fromStdString(drive)); });
}

void ToolboxDialog::OnSetDevice() {
  if (m_workerRunning) return;
  const std::string drive = CurrentDrive();
  KeepDefaultVisible();
  // The captures read the widgets here, on the dialog's thread, since the worker must not touch
  // them. The lists are passed as row numbers, so their order is part of what is written to the
  // card.
  WriteCard(
      drive,
      [drive, resolution = m_resolution->currentIndex(), frameRate = m_frameRate->currentIndex(),
       tvOut = m_tvOut->currentIndex(), microphone = m_microphone->currentIndex(), x = m_axis[0]->value(),
       y = m_axis[1]->value(), z = m_axis[2]->value()] {
        CDiskSystem disk;
        return disk.WriteSettings(drive, resolution, frameRate, tvOut, microphone, x, y, z);
      },
      [drive](int result) { return DeviceSettingsMessages(result, QString::fromStdString(drive)); });
}

void ToolboxDialog::OnSetTimeZone() {
  if (m_workerRunning) return;
  const std::string drive = CurrentDrive();
  KeepDefaultVisible();
  // The row is turned into hours before the worker starts, so the closure holds only plain values.
  WriteCard(
      drive,
      [drive, hours = TimeZoneHours(m_timeZone->currentIndex())] {
        CDiskSystem disk;
        return disk.SetTimeZone(drive, hours);
      },
      [drive](int result) { return TimeZoneMessages(result, QString::fromStdString(drive)); });
}

void ToolboxDialog::OnSpeedTest() {
  const std::string drive = CurrentDrive();
  if (drive.empty() || m_workerRunning) return;
  struct Result {
    int code = -1;
    SpeedFigures figures;
  };
  auto result = std::make_shared<Result>();
  // Takes the card's write lock like the writing commands, but makes no write-protection check
  // first; the code from SpeedTest is all the messages have to go on. The figures sit in the
  // shared result, so the pointer passed stays valid.
  StartWorker(
      [this, drive, result] {
        CDiskSystem disk;
        result->code = disk.SpeedTest(drive, &ToolboxDialog::Progress, this, &result->figures);
      },
      [this, drive, result] {
        Show(SpeedTestMessages(result->code, result->figures, QString::fromStdString(drive)));
        return true;
      },
      true, drive);
}

void ToolboxDialog::OnSelectFolder() {
  ChooseBackupFolderThen(this, *m_settings, [self = QPointer<ToolboxDialog>(this)](const QString& folder) {
    // The chooser answers later, when the dialog may be gone.
    if (!self) return;
    self->m_folder->setText(folder);
    emit self->folderChosen(folder);
  });
}

void ToolboxDialog::OnShowMap() {
  if (!m_settings->SetValue(kMapSection, QStringLiteral("Enable"), Bit(m_defaultVisible->isChecked())))
    SettingsNotWritten();
  // Runs even if the setting could not be saved; the warning for that appears over the main window
  // when there is one, so it outlasts this dialog.
  m_outcome.showMap = true;
  accept();
}

void ToolboxDialog::OnShowInfo(bool on) {
  if (!m_settings->SetValue(kMapSection, QStringLiteral("ShowInfo"), Bit(on)))
    Tell(this, UiText(310), UiText(147), MsgIcon::Warning);
  // Sent even when the write failed: the main window follows the check box, and only the stored
  // choice is lost.
  emit showInfoChanged(on);
}

}  // namespace zm
