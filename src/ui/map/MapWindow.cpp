/*
 * Shows the GPS position and track in a local Leaflet page inside a web view. The constructor
 * fills the settings into the page's HTML and starts the load; script calls are held back until
 * OnLoadFinished reports success and sends the current state, a pending track and the offline
 * notice. Ready, Pause, SetMark and Sample change m_state and push all its inputs, while SetTrack
 * works through m_track and m_trackPending. Requests of the page are checked against the Leaflet
 * folder and the tile template. Closing and docking are left to the owner through signals.
 */
#include "MapWindow.h"

#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QNetworkInformation>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <cmath>

#include "UiText.h"

namespace zm {

namespace {

const char kOsmTiles[] = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
const char kOsmAttribution[] =
    "&copy; <a href=\"https://www.openstreetmap.org/copyright\">OpenStreetMap</a> contributors";

// Initial views of the two map choices: latitude, longitude, zoom.
struct View {
  double lat, lon;
  int zoom;
};
constexpr View kViews[2] = {{25.051871, 121.528403, 16}, {22.5356, 113.9273, 13}};

// The host part of a URL template, "" when there is none.
QString TemplateHost(const QString& tileUrl) {
  const int start = tileUrl.indexOf(QStringLiteral("://"));
  if (start < 0) return {};
  // For the OpenStreetMap template start is 5 and end is 30, so 22 characters from position 8 are
  // taken: tile.openstreetmap.org. Without a later slash, length -1 takes the rest. A port stays
  // in the result.
  const int end = tileUrl.indexOf(QLatin1Char('/'), start + 3);
  return tileUrl.mid(start + 3, end < 0 ? -1 : end - start - 3);
}

// The map page: links open in the user's browser, never in the map; the
// page's own script errors are its business.
class MapPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    if (type == NavigationTypeLinkClicked) {
      if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
        QDesktopServices::openUrl(url);
      // A link with another scheme is dropped. Returning true would replace the map with the
      // linked page.
      return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
  }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

}  // namespace

// Lets the page load only the Leaflet files and the chosen tile server.
class MapRequestFilter : public QWebEngineUrlRequestInterceptor {
 public:
  MapRequestFilter(QString leafletDir, QString tileUrl)
      : m_leafletDir(std::move(leafletDir)), m_tileUrl(std::move(tileUrl)) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (!MapRequestAllowed(info.requestUrl(), m_leafletDir, m_tileUrl)) info.block(true);
  }

 private:
  const QString m_leafletDir;
  const QString m_tileUrl;
};

void PrepareMapEngine() {
  // The sandbox needs an unprivileged user; as root (tests, CI) it is off.
  if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // Qt reads this attribute when the application object is made, so it is set only while none
  // exists. A later call, like the one in MapProfile, still handles the sandbox variable above.
  if (!QCoreApplication::instance()) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

QWebEngineProfile* MapProfile() {
  // The application object owns the profile. The QPointer turns null when that object deletes it,
  // so the next call builds a new profile instead of returning a dangling pointer.
  static QPointer<QWebEngineProfile> profile;
  if (profile) return profile;
  PrepareMapEngine();
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/zmplay";
  profile = new QWebEngineProfile(QStringLiteral("zmplay-map"), QCoreApplication::instance());
  profile->setPersistentStoragePath(base + "/web");
  profile->setCachePath(base + "/tiles");
  profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
  profile->setHttpCacheMaximumSize(200 * 1024 * 1024);
  profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile->setHttpUserAgent(QStringLiteral("zmplay/" ZMPLAY_VERSION));
  profile->setSpellCheckEnabled(false);
  QWebEngineSettings* s = profile->settings();
  // The page is local and reads the Leaflet files; tiles are remote images.
  // The request filter narrows both down to what the map needs.
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
  s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
  s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  return profile;
}

QString LeafletDir() {
  const QByteArray env = qgetenv("ZM_LEAFLET_DIR");
  return env.isEmpty() ? QStringLiteral("/usr/share/javascript/leaflet") : QString::fromLocal8Bit(env);
}

QString TileUrlOf(int mapNumber, const QString& tileUrlSetting) {
  if (mapNumber == 0) return QString::fromLatin1(kOsmTiles);
  const QString t = tileUrlSetting.trimmed();
  // The slash after the host is required, so TemplateHost finds where the host ends. Braces are
  // allowed there for placeholders such as {s}; a blank in the host makes the template invalid.
  static const QRegularExpression form(QStringLiteral("^https?://[A-Za-z0-9.{}:-]+/"),
                                       QRegularExpression::CaseInsensitiveOption);
  if (!form.match(t).hasMatch()) return {};
  for (const char* key : {"{z}", "{x}", "{y}"})
    if (!t.contains(QLatin1String(key))) return {};
  return t;
}

bool MapRequestAllowed(const QUrl& url, const QString& leafletDir, const QString& tileUrl) {
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("data") || scheme == QLatin1String("blob")) return true;
  if (scheme == QLatin1String("file")) {
    // canonicalFilePath resolves links and ".." parts and is empty for a path that does not exist,
    // so a missing file or folder is refused. The added slash keeps a sibling folder such as
    // leaflet-extra from passing as leaflet.
    const QString dir = QFileInfo(leafletDir).canonicalFilePath();
    const QString file = QFileInfo(url.toLocalFile()).canonicalFilePath();
    return !dir.isEmpty() && !file.isEmpty() && file.startsWith(dir + QLatin1Char('/'));
  }
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  // The scheme must be the template's own: an https template refuses http requests to the same
  // host. Without a template, http and https requests end here.
  if (tileUrl.isEmpty() || !tileUrl.startsWith(scheme + QLatin1String("://"), Qt::CaseInsensitive)) return false;
  // "{s}.tile.example.org:8080" matches "a.tile.example.org:8080".
  QString pattern = QRegularExpression::escape(TemplateHost(tileUrl).toLower());
  // Escaping has turned {s} into \{s\}, hence this search text. The replacement contains no dot,
  // so {s} covers one label: a.tile.example.org fits, a.b.tile.example.org does not.
  pattern.replace(QLatin1String("\\{s\\}"), QLatin1String("[a-z0-9-]+"));
  QString host = url.host().toLower();
  if (url.port() >= 0) host += QLatin1Char(':') + QString::number(url.port());
  return QRegularExpression(QStringLiteral("^(?:%1)$").arg(pattern)).match(host).hasMatch();
}

// ------------------------------------------------------------------ window

MapWindow::MapWindow(int mapNumber, int showInfo, const QString& tileUrlSetting, QWidget* parent)
    : QWidget(parent),
      m_mapNumber(mapNumber == 1 ? 1 : 0),
      m_tileUrl(TileUrlOf(m_mapNumber, tileUrlSetting)),
      m_state(showInfo, LanguageIdOf(QLocale::system().name().section(QLatin1Char('_'), 0, 0).toStdString(),
                                     QLocale::system().name().section(QLatin1Char('_'), 1, 1).toStdString())) {
  setWindowTitle(UiText(m_mapNumber == 1 ? 118 : 32793));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(2, 2, 2, 2);
  column->setSpacing(2);

  // Our own caption strip: a double click docks or floats the window, the
  // button closes it through the main window.
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(4, 0, 0, 0);
  m_caption = new QLabel(windowTitle(), this);
  m_caption->installEventFilter(this);
  auto* close = new QToolButton(this);
  close->setText(QStringLiteral("\u00D7"));
  close->setAutoRaise(true);
  close->setFocusPolicy(Qt::NoFocus);
  connect(close, &QToolButton::clicked, this, &MapWindow::closeRequested);
  bar->addWidget(m_caption, 1);
  bar->addWidget(close);
  column->addLayout(bar);

  m_filter = std::make_unique<MapRequestFilter>(LeafletDir(), m_tileUrl);
  m_view = new QWebEngineView(this);
  // The view is the page's parent, so deleting m_view deletes the page too. The page gets a bare
  // pointer to the filter, which m_filter keeps owning.
  auto* page = new MapPage(MapProfile(), m_view);
  page->setUrlRequestInterceptor(m_filter.get());
  m_view->setPage(page);
  m_view->setContextMenuPolicy(Qt::NoContextMenu);
  column->addWidget(m_view, 1);
  connect(page, &QWebEnginePage::loadFinished, this, &MapWindow::OnLoadFinished);

  // The page with its settings filled in; its base is the Leaflet folder, so
  // the library loads from the installed files.
  QFile file(QStringLiteral(":/map/map.html"));
  QString html;
  if (file.open(QIODevice::ReadOnly)) html = QString::fromUtf8(file.readAll());
  const View& v = kViews[m_mapNumber];
  QJsonObject cfg;
  cfg[QStringLiteral("mapNumber")] = m_mapNumber;
  cfg[QStringLiteral("tileUrl")] = m_tileUrl;
  // The attribution is markup: map 0 brings a ready link, while the text built from the settings'
  // template has to be escaped.
  cfg[QStringLiteral("attribution")] =
      m_mapNumber == 0 ? QString::fromLatin1(kOsmAttribution)
                       : (m_tileUrl.isEmpty() ? QString() : tr("Tiles: %1").arg(TemplateHost(m_tileUrl)).toHtmlEscaped());
  cfg[QStringLiteral("centre")] = QJsonArray{v.lat, v.lon};
  cfg[QStringLiteral("zoom")] = v.zoom;
  cfg[QStringLiteral("texts")] = QJsonObject{
      {QStringLiteral("tilesUnavailable"), tr("Map tiles are unavailable; the recorded track is shown without them.")},
      {QStringLiteral("noLibrary"), tr("The map library is missing (install libjs-leaflet).")}};
  // '<' written as \u003c, so no value can end the script element.
  QString json = QString::fromUtf8(QJsonDocument(cfg).toJson(QJsonDocument::Compact));
  json.replace(QLatin1Char('<'), QLatin1String("\\u003c"));
  // The marker has to match the one in map.html to the letter; replace does nothing when it is not
  // found, and the settings would not reach the page.
  html.replace(QLatin1String("/*ZM_CONFIG*/null"), json);
  page->setHtml(html, QUrl::fromLocalFile(LeafletDir() + QLatin1Char('/')));

  WatchReachability();
}

// As a member, m_filter would be destroyed before the QWidget base deletes its children, the view
// and its page among them. Deleting the view here reverses that order.
MapWindow::~MapWindow() {
  // The page goes before the request filter it uses.
  delete m_view;
  m_view = nullptr;
}

QWebEnginePage* MapWindow::Page() const { return m_view ? m_view->page() : nullptr; }

void MapWindow::Ready() {
  m_state.Ready();
  Push();
}

void MapWindow::Pause() {
  m_state.Pause();
  Push();
}

void MapWindow::SetMark() {
  m_state.SetMark();
  Push();
}

void MapWindow::Sample(bool valid, double latitude, double longitude, double speedKmh, int showInfo) {
  m_state.Sample(valid, latitude, longitude, speedKmh, showInfo);
  Push();
}

void MapWindow::SetTrack(const std::vector<_GpsValEntry>& track) {
  m_track.clear();
  m_track.reserve(track.size());
  for (const _GpsValEntry& e : track) {
    // Copies: the entry is packed, its doubles unaligned.
    const double lat = e.latitude, lon = e.longitude;
    // Only both coordinates at zero count as no position: (0, 121.5) stays, (0, 0) is left out.
    if (!e.valid || (lat == 0 && lon == 0)) continue;
    // A NaN or infinity would also be written by PushTrack as a word that is no JavaScript number.
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90 || std::fabs(lon) > 180) continue;
    m_track.emplace_back(lat, lon);
  }
  // Set for an empty track too, so that the page is told to remove an earlier line. While the page
  // is loading the flag stays set, and the newest track goes out afterwards.
  m_trackPending = true;
  PushTrack();
}

void MapWindow::SetOffline() {
  // Stored before the check, so a connection lost while the page loads is still reported by
  // OnLoadFinished.
  m_offline = true;
  if (m_loaded) Page()->runJavaScript(QStringLiteral("zmSetOffline()"));
}

void MapWindow::OnLoadFinished(bool ok) {
  // Has to be set before the pushes, which return at once without it. After a failed load a
  // pending track stays pending.
  m_loaded = ok;
  if (ok) {
    Push();
    PushTrack();
    if (m_offline) SetOffline();
  }
  emit pageLoaded(ok);
}

// Needs no pending flag like PushTrack's: it sends the full state, so one call after loading makes
// up for those skipped before.
void MapWindow::Push() {
  if (!m_loaded) return;
  QJsonObject values;
  for (const auto& [id, text] : m_state.Inputs())
    values[QString::fromStdString(id)] = QString::fromStdString(text);
  Page()->runJavaScript(QStringLiteral("zmSetInputs(%1)")
                            .arg(QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact))));
}

void MapWindow::PushTrack() {
  if (!m_loaded || !m_trackPending) return;
  m_trackPending = false;
  QString points;
  points.reserve(static_cast<qsizetype>(m_track.size()) * 24 + 2);
  points += QLatin1Char('[');
  for (size_t i = 0; i < m_track.size(); ++i) {
    if (i) points += QLatin1Char(',');
    // Seven decimals are about a centimetre of latitude, and the fixed format avoids exponents:
    // (25.051871, 121.528403) becomes [25.0518710,121.5284030].
    points += QStringLiteral("[%1,%2]").arg(m_track[i].first, 0, 'f', 7).arg(m_track[i].second, 0, 'f', 7);
  }
  points += QLatin1Char(']');
  // The script answers later, perhaps when the window is gone; the QPointer is then null and
  // nothing is emitted.
  QPointer<MapWindow> self(this);
  Page()->runJavaScript(QStringLiteral("zmSetTrack(%1)").arg(points), [self](const QVariant& drawn) {
    if (self) emit self->trackDrawn(drawn.toInt());
  });
}

void MapWindow::WatchReachability() {
  // Where the host reports reachability, a lost connection is said at once;
  // elsewhere the first tile that fails to load says it.
  static bool tried = false;
  if (!tried) {
    tried = true;
    QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
  }
  QNetworkInformation* info = QNetworkInformation::instance();
  if (!info || m_tileUrl.isEmpty()) return;
  auto check = [this](QNetworkInformation::Reachability r) {
    if (r == QNetworkInformation::Reachability::Disconnected) SetOffline();
  };
  // The signal reports changes only, so a host that is already disconnected is noticed here.
  check(info->reachability());
  connect(info, &QNetworkInformation::reachabilityChanged, this, check);
}

// spontaneous() is true for a close from the window system and false for the program's own
// close(). Ignoring the event keeps the window open until the owner acts on closeRequested.
void MapWindow::closeEvent(QCloseEvent* e) {
  // Closed from its own frame: the main window decides, and hides or
  // destroys this window itself. A close() of the program's goes through.
  if (!e->spontaneous()) return QWidget::closeEvent(e);
  e->ignore();
  emit closeRequested();
}

void MapWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    emit closeRequested();
    return;
  }
  QWidget::keyPressEvent(e);
}

void MapWindow::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) emit dockToggleRequested();
}

bool MapWindow::eventFilter(QObject* watched, QEvent* e) {
  if (watched == m_caption && e->type() == QEvent::MouseButtonDblClick &&
      static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    emit dockToggleRequested();
    // Consumes the event; otherwise it would travel on from the label to mouseDoubleClickEvent,
    // and a second signal would undo the first.
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

}  // namespace zm
