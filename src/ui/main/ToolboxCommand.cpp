// The Setting button: the toolbox dialog over the window, and what the
// window takes over from it.
#include "CDiskSystem.h"
#include "ControlIds.h"
#include "MainWindow.h"
#include "MapWindow.h"
#include "ToolboxDialog.h"

namespace zm {

void MainWindow::RunToolbox() {
  if (m_toolbox) return;
  PauseIfPlaying();
  ToolboxSetup setup;
  if (!Source().roots.empty()) setup.firstRoot = Source().roots.front();
  setup.mapNumber = m_nMapNumber;
  setup.timeZoneHours = GetTimeZoneHours();

  auto* dialog = new ToolboxDialog(setup, &m_settings, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  m_toolbox = dialog;
  connect(dialog, &ToolboxDialog::aboutRequested, this, [this] { ShowAbout(); });
  connect(dialog, &ToolboxDialog::mapChosen, this, [this](int number) {
    m_nMapNumber = number;
    // An open map shows the new choice at once.
    if (m_map) {
      CloseMap();
      OpenMap(m_bShowInfo);
    }
  });
  connect(dialog, &ToolboxDialog::showInfoChanged, this, [this](bool on) {
    m_bShowInfo = on ? 1 : 0;
    if (m_map) {
      CloseMap();
      OpenMap(m_bShowInfo);
    }
  });
  connect(dialog, &ToolboxDialog::folderChosen, this, [this](const QString& folder) { m_strFolderPath = folder; });
  // The card is about to be rewritten: nothing may read it meanwhile; the
  // format starts once the engine has let go of it.
  dialog->SetCardReleaser([this](std::function<void()> released) { m_ctrl->Close(std::move(released)); });
  connect(dialog, &QDialog::finished, this, [this, dialog](int) {
    if (m_shutDown) return;
    const ToolboxOutcome outcome = dialog->Outcome();
    SourceDescription& source = m_ctrl->MutableSource();
    source.roots.clear();
    if (!outcome.root.empty()) source.roots.push_back(outcome.root);
    if (outcome.cardChanged) {
      AfterCardFormatted();
      return;
    }
    if (outcome.showMap && !m_map) OpenMap(m_bShowInfo);
    if (outcome.repairRequested) {
      // The toolbox's Repair button: the window's own repair command.
      OnRepair();
      return;
    }
    ResumeIfWasPlaying();
  });
  dialog->open();
}

void MainWindow::AfterCardFormatted() {
  // The card the window had open was rewritten under it; whatever the card
  // holds now is found the way it is at start.
  // A freshly formatted card holds no recordings: finding it empty is no
  // error worth a message after "Format finished".
  ResetToNoSource();
  OpenRequest r;
  r.kind = 'A';
  r.quiet = true;
  m_ctrl->Open(r);
}

}  // namespace zm
