// The GPS info panel in the title band: a signal icon, the longitude,
// latitude and speed of the frame on screen with their titles, and a
// compass that points the way the car drives. Its children are placed on
// the main window at fixed positions; the unit buttons beside it belong to
// the main window.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include "CameraRecords.h"

namespace zm {

class TransStatic;

// The texts and state one GPS sample gives the panel. Pure.
struct InfoPanelTexts {
  QString longitude;  // "-" or "%.4f E      " / "%.4f W      "
  QString latitude;   // "-" or "%.4f N        " / "%.4f S        "
  QString speed;      // "    -    " or "%3.1f                   " (km/h, or mph)
  bool fix = false;   // false when longitude, latitude and speed are all 0
  int compass = 0;    // 0 N, 1 NE, 2 E, 3 SE, 4 S, 5 SW, 6 W, 7 NW
};

// A sample whose valid flag is 0 counts as zero position and speed; the
// course is taken as it came.
InfoPanelTexts InfoTextsOf(const _GpsValEntry& sample, bool mph);
// The nearest of the eight directions: round(course / 45) mod 8; a
// negative or non-finite course gives 0 (N).
int CompassIndex(double course);
// Miles per hour from km/h, as the panel shows them.
constexpr double kMphPerKmh = 0.6214;
// Value colours: with a fix orange, without grey.
QColor InfoValueColour(bool fix);
// Names of the compass pictures ("Compass0".."Compass7") and of the signal
// icons ("GpsFix", "GpsNoFix").
QString CompassPictureName(int index);

// Where the panel's children go on the window. The usual places start at
// X0 = infoIcon.x + infoIcon.width - 20: titles at X0, X0 + 100 and X0 + 190
// (30, 30 and 60 wide), values at X0 + 30, X0 + 110 and X0 + 250 (70 wide),
// all at y 20, 16 high; the unit buttons at X0 + 300. A title is widened to
// its text (`titleWidths`, in pixels), and then no text may overlap: a value
// starts after its title's text, a title 4 pixels after the value before
// it, the unit buttons 4 after the speed value, each moved right only as
// far as needed.
// The unit buttons end before the compass.
struct InfoPanelPlaces {
  QRect signal, titles[3], values[3], units, compass;
};
InfoPanelPlaces InfoPanelLayout(const QRect& infoIcon, const QRect& compass, const int titleWidths[3]);

// One value of the panel: its background filled, then its text in its
// colour. Writes that change nothing return false and repaint nothing.
class InfoValueField : public QWidget {
  Q_OBJECT

 public:
  explicit InfoValueField(QWidget* parent = nullptr);
  bool SetText(const QString& text);
  bool SetColour(const QColor& colour);
  QString Text() const { return m_text; }
  QColor Colour() const { return m_colour; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString m_text;
  QColor m_colour;
};

class InfoPanel {
 public:
  // Creates the children on `window` (hidden). `infoIcon` and `compass`
  // are the skin's rectangles (window coordinates); the value fields go
  // from X0 = infoIcon.x + infoIcon.width - 20.
  InfoPanel(QWidget* window, const QRect& infoIcon, const QRect& compass);

  // Shows or hides the panel; on show the signal state is "no fix" and the
  // panel shows what a sample without a fix shows ("-" values in grey, the
  // compass at N) until the next sample. Only a change does something.
  void Show(bool show);
  bool Shown() const { return m_shown; }
  // One sample per shown frame: sets only the texts that changed and the
  // colours only when the fix state changes. Nothing while hidden.
  void Update(const _GpsValEntry& sample, bool mph);
  // Shows the last sample again in the unit `mph` (a unit button was
  // clicked while a paused frame is on screen).
  void Refresh(bool mph);

  // What is on screen (tests).
  QString Longitude() const;
  QString Latitude() const;
  QString Speed() const;
  bool Fix() const { return m_fix; }
  int Compass() const { return m_compass; }
  // Count of text and picture changes made on the widgets (tests check that
  // an unchanged sample changes nothing).
  int WidgetWrites() const { return m_writes; }
  // Where the window puts its unit buttons, after the speed value.
  QRect UnitsPlace() const { return m_places.units; }

 private:
  void SetFix(bool fix);
  void SetCompass(int index);
  void SetValue(int field, const QString& text);

  QWidget* m_window;
  InfoPanelPlaces m_places;
  TransStatic* m_signal = nullptr;
  TransStatic* m_titles[3] = {};
  InfoValueField* m_values[3] = {};
  TransStatic* m_compassPicture = nullptr;
  // Rendered once: a sample never renders a picture.
  QPixmap m_signalPictures[2];  // no fix, fix
  QPixmap m_compassPictures[8];
  bool m_shown = false;
  bool m_fix = false;
  int m_compass = -1;
  int m_writes = 0;
  _GpsValEntry m_last{};  // the last sample shown; all zero after Show
};

}  // namespace zm
