/*
 * Turns a GPS sample into texts, a fix flag and a compass index, and writes them to child widgets
 * placed straight on the main window. A sample runs from Update through InfoTextsOf to the small
 * setters, which compare it with what is already on screen and touch a widget only on a
 * difference. Show has to come first: samples that arrive while the panel is hidden are dropped,
 * and showing it resets the values, the fix state and the compass.
 */
#include "InfoPanel.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "SkinPictures.h"
#include "TransStatic.h"
#include "UiText.h"

namespace zm {
namespace {

// A coordinate or speed the panel can show: anything not finite is none.
double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

// The readout behind the values: light, so that both value colours read on
// the dark title band.
const QColor kValueBackground(226, 229, 240);

QFont PanelFont() {
  QFont f(QStringLiteral("Arial"));
  f.setPointSize(8);
  f.setWeight(QFont::Normal);
  return f;
}

}  // namespace

InfoPanelTexts InfoTextsOf(const _GpsValEntry& sample, bool mph) {
  // The record is packed: copy the fields out before using them.
  const bool valid = sample.valid != 0;
  // NaN or infinity becomes 0 here, so below it reads as a missing coordinate and is not
  // formatted.
  const double lon = valid ? Finite(sample.longitude) : 0.0;
  const double lat = valid ? Finite(sample.latitude) : 0.0;
  const double speed = valid ? Finite(sample.speedKmh) : 0.0;
  // Not tied to the valid flag and not passed through Finite, because CompassIndex deals with
  // negative and non-finite courses itself.
  const double course = sample.aux;

  InfoPanelTexts t;
  t.longitude = lon == 0 ? QStringLiteral("-")
                         : QString::asprintf(lon > 0 ? "%.4f E      " : "%.4f W      ", lon);
  t.latitude = lat == 0 ? QStringLiteral("-")
                        : QString::asprintf(lat > 0 ? "%.4f N        " : "%.4f S        ", lat);
  // A car standing still keeps its fix through its coordinates: longitude 8.5 with speed 0 gives
  // true, and the speed reads 0.0 instead of a dash.
  t.fix = !(lon == 0 && lat == 0 && speed == 0);
  // The sample is in km/h, so 100 gives 100.0, or 62.1 with mph set (100 * 0.6214 = 62.14).
  t.speed = t.fix ? QString::asprintf("%3.1f                   ", mph ? speed * kMphPerKmh : speed)
                  : QStringLiteral("    -    ");
  t.compass = CompassIndex(course);
  return t;
}

// Course 350 gives 350 / 45 + 0.5 = 8.28, floor 8, and 8 mod 8 = 0, which is north again. The
// modulo is done in double before the cast, so a huge course cannot overflow the int.
int CompassIndex(double course) {
  // This test has to come before the cast, since converting NaN or infinity to int is undefined.
  if (!std::isfinite(course) || course < 0) return 0;
  // Sectors of 45 degrees centred on the directions; 22.5 rounds up.
  return static_cast<int>(std::fmod(std::floor(course / 45.0 + 0.5), 8.0));
}

QColor InfoValueColour(bool fix) { return fix ? QColor(255, 128, 0) : QColor(64, 64, 64); }

InfoPanelPlaces InfoPanelLayout(const QRect& infoIcon, const QRect& compass, const int titleWidths[3]) {
  constexpr int kY = 20, kH = 16, kGap = 4;
  const int x0 = infoIcon.x() + infoIcon.width() - 20;
  const int titleX[3] = {x0, x0 + 100, x0 + 190}, titleW[3] = {30, 30, 60};
  const int valueX[3] = {x0 + 30, x0 + 110, x0 + 250}, valueW = 70;
  InfoPanelPlaces p;
  p.signal = infoIcon;
  p.compass = compass;
  int next = x0;  // the first x nothing stands on yet
  for (int i = 0; i < 3; ++i) {
    // With x0 = 100 and a first title 40 wide, its value moves from 130 to 140 and next becomes
    // 140 + 70 + 4 = 214, so the second title goes to 214 instead of 200.
    const int tx = std::max(titleX[i], next);
    // The box is at least the usual width, but the value below is placed by the text width, so a
    // short title's box may reach under its value.
    p.titles[i] = QRect(tx, kY, std::max(titleW[i], titleWidths[i]), kH);
    // A value follows its title's text.
    const int vx = std::max(valueX[i], p.titles[i].x() + titleWidths[i]);
    p.values[i] = QRect(vx, kY, valueW, kH);
    next = vx + valueW + kGap;
  }
  const int ux = std::max(x0 + 300, next);
  // The width is at most 120 and shrinks to end 4 pixels before the compass; the outer max turns a
  // negative remainder into 0.
  p.units = QRect(ux, 19, std::max(0, std::min(120, compass.x() - kGap - ux)), 14);
  return p;
}

QString CompassPictureName(int index) { return QStringLiteral("Compass%1").arg(index); }

// --- the value field ----------------------------------------------------

InfoValueField::InfoValueField(QWidget* parent) : QWidget(parent), m_colour(InfoValueColour(false)) {
  // Tells Qt that paintEvent covers every pixel, so Qt does not clear the field first. The
  // fillRect there is therefore required; without it old digits would show through.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Clicks on the field go to the window beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFont(PanelFont());
}

// The result tells the caller whether something changed; InfoPanel adds it to its write count.
bool InfoValueField::SetText(const QString& text) {
  if (text == m_text) return false;
  m_text = text;
  update();
  return true;
}

bool InfoValueField::SetColour(const QColor& colour) {
  if (colour == m_colour) return false;
  m_colour = colour;
  update();
  return true;
}

void InfoValueField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kValueBackground);
  p.setPen(m_colour);
  p.drawText(rect().adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
}

// --- the panel ----------------------------------------------------------

InfoPanel::InfoPanel(QWidget* window, const QRect& infoIcon, const QRect& compass) : m_window(window) {
  const QFont font = PanelFont();
  const QFontMetrics metrics(font);
  int titleWidths[3];
  // Measured with the same font and text numbers the titles get below. If one of them changes
  // alone, the layout no longer fits the text.
  for (int i = 0; i < 3; ++i) titleWidths[i] = metrics.horizontalAdvance(UiText(337 + i)) + 2;
  m_places = InfoPanelLayout(infoIcon, compass, titleWidths);

  // The widgets are created with the window as parent, and the panel only keeps plain pointers to
  // them, so it must not be used after the window is gone.
  m_signal = new TransStatic(window);
  m_signal->setObjectName(QStringLiteral("infoSignal"));
  m_signal->setGeometry(m_places.signal);
  // The index is the fix flag as a number, which SetFix relies on: 0 without a fix, 1 with one.
  m_signalPictures[0] = BuiltInPicture(QStringLiteral("GpsNoFix"), infoIcon.size());
  m_signalPictures[1] = BuiltInPicture(QStringLiteral("GpsFix"), infoIcon.size());

  const char* const names[3] = {"Longitude", "Latitude", "Speed"};
  for (int i = 0; i < 3; ++i) {
    m_titles[i] = new TransStatic(window);
    m_titles[i]->setObjectName(QStringLiteral("infoTitle%1").arg(QLatin1String(names[i])));
    m_titles[i]->setGeometry(m_places.titles[i]);
    m_titles[i]->setFont(font);
    m_titles[i]->SetTextColour(Qt::white);
    m_titles[i]->SetText(UiText(337 + i));
    m_values[i] = new InfoValueField(window);
    m_values[i]->setObjectName(QStringLiteral("info%1").arg(QLatin1String(names[i])));
    m_values[i]->setGeometry(m_places.values[i]);
  }

  m_compassPicture = new TransStatic(window);
  m_compassPicture->setObjectName(QStringLiteral("infoCompass"));
  m_compassPicture->setGeometry(m_places.compass);
  // Picture k belongs to result k of CompassIndex, so both have to keep the same order of
  // directions.
  for (int k = 0; k < 8; ++k) m_compassPictures[k] = BuiltInPicture(CompassPictureName(k), compass.size());

  for (QWidget* w : std::initializer_list<QWidget*>{m_signal, m_titles[0], m_titles[1], m_titles[2], m_values[0],
                                                    m_values[1], m_values[2], m_compassPicture}) {
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    w->hide();
  }
}

void InfoPanel::Show(bool show) {
  if (show == m_shown) return;
  m_shown = show;
  if (show) {
    // A fresh start: no fix until a sample brings one, and nothing left
    // over from an earlier recording.
    m_last = _GpsValEntry{};
    m_fix = true;  // so that SetFix below writes the "no fix" state
    SetFix(false);
    // These are the texts InfoTextsOf gives for a sample without a fix, so such a sample right
    // after Show writes nothing. Keep the two in step, down to the blanks around the speed dash.
    SetValue(0, QStringLiteral("-"));
    SetValue(1, QStringLiteral("-"));
    SetValue(2, QStringLiteral("    -    "));
    // On the first show m_compass is still -1, so this sets the picture; later it writes only if
    // the compass had moved off north.
    SetCompass(0);
  }
  for (QWidget* w : std::initializer_list<QWidget*>{m_signal, m_titles[0], m_titles[1], m_titles[2], m_values[0],
                                                    m_values[1], m_values[2], m_compassPicture}) {
    w->setVisible(show);
    // Changes of visibility count as writes too, one for each widget in the list.
    ++m_writes;
  }
}

void InfoPanel::Update(const _GpsValEntry& sample, bool mph) {
  if (!m_shown) return;
  // Kept so that Refresh can format the same sample again in the other unit.
  m_last = sample;
  const InfoPanelTexts t = InfoTextsOf(sample, mph);
  SetValue(0, t.longitude);
  SetValue(1, t.latitude);
  SetValue(2, t.speed);
  SetFix(t.fix);
  SetCompass(t.compass);
}

void InfoPanel::Refresh(bool mph) {
  // Update assigns its argument to m_last, so it is given a copy instead of a reference to m_last
  // itself.
  const _GpsValEntry last = m_last;
  Update(last, mph);
}

void InfoPanel::SetValue(int field, const QString& text) {
  if (m_values[field]->SetText(text)) ++m_writes;
}

void InfoPanel::SetFix(bool fix) {
  if (fix == m_fix) return;
  m_fix = fix;
  m_signal->SetPicture(m_signalPictures[fix ? 1 : 0]);
  ++m_writes;
  // The value colours depend on the fix alone, so they change here and nowhere else. A change of
  // fix adds up to four writes: the icon and three colours.
  for (InfoValueField* v : m_values)
    if (v->SetColour(InfoValueColour(fix))) ++m_writes;
}

void InfoPanel::SetCompass(int index) {
  if (index == m_compass) return;
  m_compass = index;
  // The index is not checked here: it must be 0 to 7, which CompassIndex and the 0 from Show keep
  // to.
  m_compassPicture->SetPicture(m_compassPictures[index]);
  ++m_writes;
}

QString InfoPanel::Longitude() const { return m_values[0]->Text(); }
QString InfoPanel::Latitude() const { return m_values[1]->Text(); }
QString InfoPanel::Speed() const { return m_values[2]->Text(); }

}  // namespace zm
