// The snapshot command: the user picks a file, an existing one is replaced
// only after the user agreed, and the facade writes the shown picture there
// with its GPS position. The facade's answer says whether the file was
// written; a failure is always shown.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "ControlIds.h"
#include "MainWindow.h"
#include "PlaybackRules.h"
#include "TransStatic.h"
#include "UiMessage.h"
#include "UiText.h"

namespace zm {
namespace {

// How long "Saved ..." stays in the status line.
constexpr int kSavedNoticeMs = 4000;

}  // namespace

void MainWindow::OnSnapshot() {
  if (!SourceActive() || JobRunning()) return;
  PauseIfPlaying();
  SetControlEnabled(ctl::kSnapshot, false);
  const uint64_t generation = m_ctrl->Generation();
  auto finish = [this] {
    ResumeIfWasPlaying();
    SetControlEnabled(ctl::kSnapshot, SourceActive() && !JobRunning());
    m_ctrl->Repaint();
  };
  AskSaveFileNameThen(this, QStringLiteral("Files (*.jpg)"), [this, generation, finish](const QString& chosen) {
    if (m_shutDown) return;
    if (chosen.isEmpty() || generation != m_ctrl->Generation() || !SourceActive()) {
      finish();
      return;
    }
    // The facade completes the name by the same rule; the question is about
    // the file it will really write.
    const QString file = PlaybackRules::SnapshotFileName(chosen);
    auto take = [this, chosen, file, finish] {
      m_ctrl->RequestSnapshot(QFile::encodeName(chosen).toStdString(), [this, file](bool accepted) {
        if (!accepted)
          Warn(QCoreApplication::translate(
                   "MainWindow",
                   "The snapshot %1 cannot be taken now: the previous one is still waiting for its picture.")
                   .arg(QDir::toNativeSeparators(file)));
      });
      finish();
    };
    if (!QFileInfo::exists(file)) {
      take();
      return;
    }
    AskOkCancelThen(this, UiText(356), UiText(147), [this, take, finish](bool ok) {
      if (m_shutDown) return;
      if (ok)
        take();
      else
        finish();
    });
  });
}

void MainWindow::OnSnapshotDone(bool written, const QString& path, const QString& error) {
  if (written) {
    const QString text = QCoreApplication::translate("MainWindow", "Saved %1").arg(QFileInfo(path).fileName());
    m_status->SetText(text);
    // The source's name comes back unless something else was said meanwhile.
    QTimer::singleShot(kSavedNoticeMs, this, [this, text] {
      if (m_status->Text() == text) m_status->SetText(m_strSourceText);
    });
    return;
  }
  Tell(this,
       QCoreApplication::translate("MainWindow", "The snapshot %1 was not saved: %2.")
           .arg(QDir::toNativeSeparators(path), error),
       UiText(147), MsgIcon::Warning);
}

}  // namespace zm
