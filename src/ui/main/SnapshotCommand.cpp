// The snapshot command: placeholder until the dialog and the facade's
// answer are wired.
#include "MainWindow.h"

namespace zm {

void MainWindow::OnSnapshot() {}
void MainWindow::OnSnapshotDone(bool) {}

}  // namespace zm
