// The snapshot command: the user picks a file, an existing one is replaced
// only after the user agreed, and the facade writes the shown picture there
// with its GPS position. The facade's answer (8044) says whether the file
// was written; a failure is always shown.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "MainWindow.h"
#include "PlaybackRules.h"
#include "TransStatic.h"
#include "UiMessage.h"
#include "UiText.h"
#include "ZMCtrl.h"
#include "ZMFunctions.h"

namespace zm {
namespace {

QString Tr(const char* text) { return QCoreApplication::translate("MainWindow", text); }

// How long "Saved ..." stays in the status line.
constexpr int kSavedNoticeMs = 4000;

}  // namespace

void MainWindow::OnSnapshot() {
  if (!m_bSourceActive || m_bJobRunning) return;
  PauseIfPlaying();
  setEnabled(false);
  const QString chosen = AskSaveFileName(this, QStringLiteral("Files (*.jpg)"));
  QString refused;
  if (!chosen.isEmpty()) {
    // The facade completes the name by the same rule; the question is about
    // the file it will really write.
    const QString file = PlaybackRules::SnapshotFileName(chosen);
    if (!QFileInfo::exists(file) || AskOkCancel(this, UiText(356), UiText(147))) {
      // The answer is posted, so it is handled after this returns.
      if (ZMCtrl_RequestSnapshot(QFile::encodeName(chosen).toStdString()))
        m_snapshotFile = file;
      else
        refused = file;
    }
  }
  ResumeIfWasPlaying();
  setEnabled(true);
  ZMCtrl_RepaintVideo();
  if (!refused.isEmpty())
    Warn(Tr("The snapshot %1 cannot be taken now: the previous one is still waiting for its picture.")
             .arg(QDir::toNativeSeparators(refused)));
}

void MainWindow::OnSnapshotDone(bool written) {
  if (!m_pFacade) return;
  if (written) {
    const QString path = QFile::decodeName(QByteArray::fromStdString(m_pFacade->LastSnapshotPath()));
    const QString text = Tr("Saved %1").arg(QFileInfo(path.isEmpty() ? m_snapshotFile : path).fileName());
    m_status->SetText(text);
    // The source's name comes back unless something else was said meanwhile.
    QTimer::singleShot(kSavedNoticeMs, this, [this, text] {
      if (m_status->Text() == text) m_status->SetText(m_strSourceText);
    });
    return;
  }
  const QString why = QString::fromStdString(m_pFacade->LastSnapshotError());
  ShowMessage(this, Tr("The snapshot %1 was not saved: %2.").arg(QDir::toNativeSeparators(m_snapshotFile), why),
              UiText(147), MsgIcon::Warning);
}

}  // namespace zm
