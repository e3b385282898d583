// The Setting button: the toolbox dialog over the window, and what the
// window takes over from it.
#include "CDiskSystem.h"
#include "ControlIds.h"
#include "MainWindow.h"
#include "MapWindow.h"
#include "ToolboxDialog.h"

namespace zm {

void MainWindow::RunToolbox() {
  PauseIfPlaying();
  ToolboxSetup setup;
  if (!m_source.roots.empty()) setup.firstRoot = m_source.roots.front();
  setup.mapNumber = m_nMapNumber;
  setup.timeZoneHours = GetTimeZoneHours();

  ToolboxDialog dialog(setup, &m_settings, this);
  connect(&dialog, &ToolboxDialog::aboutRequested, this, [this] { ShowAbout(); });
  connect(&dialog, &ToolboxDialog::mapChosen, this, [this](int number) {
    m_nMapNumber = number;
    // An open map shows the new choice at once.
    if (m_map) {
      CloseMap();
      OpenMap(m_bShowInfo);
    }
  });
  connect(&dialog, &ToolboxDialog::showInfoChanged, this, [this](bool on) {
    m_bShowInfo = on ? 1 : 0;
    if (m_map) {
      CloseMap();
      OpenMap(m_bShowInfo);
    }
  });
  connect(&dialog, &ToolboxDialog::folderChosen, this, [this](const QString& folder) { m_strFolderPath = folder; });
  // The card is about to be rewritten: nothing may read it meanwhile.
  connect(&dialog, &ToolboxDialog::cardAboutToChange, this, [this](const QString&) { ResetToNoSource(); });
  dialog.exec();

  const ToolboxOutcome& outcome = dialog.Outcome();
  m_source.roots.clear();
  if (!outcome.root.empty()) m_source.roots.push_back(outcome.root);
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
}

void MainWindow::AfterCardFormatted() {
  // The card the window had open was rewritten under it; whatever the card
  // holds now is found the way it is at start.
  // A freshly formatted card holds no recordings: finding it empty is no
  // error worth a message after "Format finished".
  const std::vector<std::string> roots = m_source.roots;
  ResetToNoSource();
  m_quietWarnings = true;
  AutoOpenCard();
  m_quietWarnings = false;
  if (!m_bSourceActive) m_source.roots = roots;
}

}  // namespace zm
