// The map window: the project's own page (Leaflet from the system's
// libjs-leaflet) in a web view, showing the car's position at the frame on
// screen and the whole GPS track of the current recording. The track and
// the marker need no tiles, so the map is useful offline; tiles come from
// OpenStreetMap (map 0) or a tile URL template of the settings (map 1) and
// are kept in a disk cache. UI thread only.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <vector>

#include "CameraRecords.h"
#include "MapState.h"

class QLabel;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace zm {

class MapRequestFilter;

// Call once before the first map window (before the QApplication is made,
// where possible): as root the web engine only starts without its sandbox,
// and it wants shared GL contexts.
void PrepareMapEngine();

// The web profile of every map window: a disk HTTP cache in
// $XDG_CACHE_HOME/zmplay/tiles (kept, and used when offline), no persistent
// cookies, the user agent "zmplay/<version>". Made on first use, owned by
// the application object.
QWebEngineProfile* MapProfile();

// The tile URL template of a map choice: OpenStreetMap's for 0; for 1 the
// setting's template when it is an http or https URL with {z}, {x} and {y},
// else "" (no tiles: the track alone).
QString TileUrlOf(int mapNumber, const QString& tileUrlSetting);

// Whether the map page may load `url`: files only inside `leafletDir`,
// http and https only from the host of `tileUrl` (its {s} standing for any
// sub-domain), data and blob URLs; nothing else.
bool MapRequestAllowed(const QUrl& url, const QString& leafletDir, const QString& tileUrl);

// The system's Leaflet folder.
QString LeafletDir();

class MapWindow : public QWidget {
  Q_OBJECT

 public:
  // mapNumber 0 or 1 (see TileUrlOf); showInfo as GoogleMap/ShowInfo.
  MapWindow(int mapNumber, int showInfo, const QString& tileUrlSetting, QWidget* parent = nullptr);
  ~MapWindow() override;

  // Position cleared, status "ready".
  void Ready();
  // Status "pause".
  void Pause();
  // Status "setmark": the next sample clears the position.
  void SetMark();
  // One GPS sample of the frame on screen.
  void Sample(bool valid, double latitude, double longitude, double speedKmh, int showInfo);
  // Draws the recording's whole track as a line (entries without a fix or
  // at position zero are left out) and fits the view to it; an empty track
  // removes the line. Kept until the page has loaded.
  void SetTrack(const std::vector<_GpsValEntry>& track);
  // Says once, in the page, that tiles are unavailable; the track and
  // marker stay.
  void SetOffline();

  const MapState& State() const { return m_state; }
  int MapNumber() const { return m_mapNumber; }
  const QString& TileUrl() const { return m_tileUrl; }
  bool PageLoaded() const { return m_loaded; }
  QWebEnginePage* Page() const;

 signals:
  // The window's own close (frame, close button, Escape): the main window
  // closes the map.
  void closeRequested();
  // A double click on the caption or frame: dock or float.
  void dockToggleRequested();
  void pageLoaded(bool ok);
  // The page has drawn a track of `points` points (0: none).
  void trackDrawn(int points);

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void OnLoadFinished(bool ok);
  void Push();
  void PushTrack();
  void WatchReachability();

  int m_mapNumber;
  QString m_tileUrl;
  MapState m_state;
  bool m_loaded = false;
  bool m_offline = false;
  bool m_trackPending = false;
  std::vector<std::pair<double, double>> m_track;  // latitude, longitude
  QLabel* m_caption = nullptr;
  QWebEngineView* m_view = nullptr;
  std::unique_ptr<MapRequestFilter> m_filter;
};

}  // namespace zm
