// Placeholder until the panel is drawn: keeps the state, shows nothing.
#include "InfoPanel.h"

namespace zm {

InfoPanelTexts InfoTextsOf(const _GpsValEntry&, bool) { return {}; }
int CompassIndex(double) { return 0; }
QColor InfoValueColour(bool fix) { return fix ? QColor(255, 128, 0) : QColor(64, 64, 64); }
QString CompassPictureName(int index) { return QStringLiteral("Compass%1").arg(index); }

InfoPanel::InfoPanel(QWidget* window, const QRect&, const QRect&) : m_window(window) {}
void InfoPanel::Show(bool show) { m_shown = show; }
void InfoPanel::Update(const _GpsValEntry&, bool) {}
QString InfoPanel::Longitude() const { return {}; }
QString InfoPanel::Latitude() const { return {}; }
QString InfoPanel::Speed() const { return {}; }

}  // namespace zm
