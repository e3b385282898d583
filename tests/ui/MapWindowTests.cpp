// The map window: its state machine and the values it gives the page, the
// rules for what the page may load, and the page itself in the real web
// engine (offscreen, no network: no tiles, or a tile server that refuses).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QBuffer>
#include <QImage>
#include <QWebEnginePage>
#include <cmath>
#include <functional>
#include <map>

#include "MapState.h"
#include "MapWindow.h"
#include "UiTestSupport.h"

using namespace zm;
using zm::test::WaitUntil;

namespace {

// ------------------------------------------------------------ state machine

struct StepCase {
  const char* name;
  std::function<void(MapState&)> before;
  bool valid;
  const char* status;  // after the sample
  double x, y, speed;
  int validAfter;
};

TEST(MapStateTable, EachStatusWithTheSampleThatFollows) {
  auto none = [](MapState&) {};
  const StepCase cases[] = {
      {"init becomes running", none, true, "running", 13.25, 52.5, 80, 1},
      {"ready becomes running", [](MapState& s) { s.Ready(); }, true, "running", 13.25, 52.5, 80, 1},
      {"pause becomes running", [](MapState& s) { s.Pause(); }, true, "running", 13.25, 52.5, 80, 1},
      {"running stays running",
       [](MapState& s) { s.Sample(true, 1, 2, 3, 0); }, true, "running", 13.25, 52.5, 80, 1},
      {"setmark clears the position and becomes ready",
       [](MapState& s) { s.Sample(true, 1, 2, 3, 0); s.SetMark(); }, true, "ready", 0, 0, 0, 1},
      {"setmark clears even without a fix",
       [](MapState& s) { s.Sample(true, 1, 2, 3, 0); s.SetMark(); }, false, "ready", 0, 0, 0, 1},
      {"no fix keeps the last position",
       [](MapState& s) { s.Sample(true, 1, 2, 3, 0); }, false, "running", 2, 1, 3, 0},
      {"ready cleared the position; no fix keeps it cleared",
       [](MapState& s) { s.Sample(true, 1, 2, 3, 0); s.Ready(); }, false, "running", 0, 0, 0, 0},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    MapState s(0, 0x0409);
    c.before(s);
    s.Sample(c.valid, 52.5, 13.25, 80, 1);
    EXPECT_EQ(s.Status(), c.status);
    EXPECT_EQ(s.X(), c.x);
    EXPECT_EQ(s.Y(), c.y);
    EXPECT_EQ(s.Speed(), c.speed);
    EXPECT_EQ(s.Valid(), c.validAfter);
    EXPECT_EQ(s.ShowInfo(), 1);
  }
}

// After a group change the first sample clears the position, the second
// shows it again; Ready clears it and assumes a fix.
TEST(MapStateTable, GroupChangeAndReadyAsThePageSeesThem) {
  MapState s(1, 0x0404);
  using Inputs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(s.Inputs(), (Inputs{{"map_showInfo", "1"}, {"map_valid", "1"}, {"map_x", "0"}, {"map_y", "0"},
                                {"map_speed", "0"}, {"map_status", "init"}, {"m_language", "1028"}}));
  s.Sample(true, 25.051871, 121.528403, 42.125, 0);
  s.SetMark();
  EXPECT_EQ(s.Inputs()[5].second, "setmark");
  EXPECT_EQ(s.Inputs()[2].second, "121.528403");  // still shown until the next sample
  s.Sample(true, 22.5356, 113.9273, 10, 0);
  EXPECT_EQ(s.Inputs(), (Inputs{{"map_showInfo", "0"}, {"map_valid", "1"}, {"map_x", "0"}, {"map_y", "0"},
                                {"map_speed", "0"}, {"map_status", "ready"}, {"m_language", "1028"}}));
  s.Sample(true, -33.8688197, 151.2092955, 0.5, 0);
  EXPECT_EQ(s.Inputs(), (Inputs{{"map_showInfo", "0"}, {"map_valid", "1"}, {"map_x", "151.2092955"},
                                {"map_y", "-33.8688197"}, {"map_speed", "0.5"}, {"map_status", "running"},
                                {"m_language", "1028"}}));
  s.Sample(false, 0, 0, 0, 0);
  s.Pause();
  EXPECT_EQ(s.Inputs()[1].second, "0");
  EXPECT_EQ(s.Inputs()[2].second, "151.2092955");
  EXPECT_EQ(s.Inputs()[5].second, "pause");
  s.Ready();
  EXPECT_EQ(s.Inputs(), (Inputs{{"map_showInfo", "0"}, {"map_valid", "1"}, {"map_x", "0"}, {"map_y", "0"},
                                {"map_speed", "0"}, {"map_status", "ready"}, {"m_language", "1028"}}));
}

TEST(MapStateTable, LanguageIds) {
  const struct {
    const char *lang, *country;
    uint16_t id;
  } cases[] = {{"zh", "TW", 0x0404}, {"zh", "CN", 0x0804}, {"zh", "SG", 0x0804}, {"en", "US", 0x0409},
               {"en", "GB", 0x0809}, {"de", "AT", 0x0407}, {"pt", "BR", 0x0416}, {"pt", "PT", 0x0816},
               {"C", "", 0x0409},    {"xx", "YY", 0x0409}};
  for (const auto& c : cases) EXPECT_EQ(LanguageIdOf(c.lang, c.country), c.id) << c.lang << "_" << c.country;
}

// --------------------------------------------------------- in the web engine

// Each process gets its own cache and config folders, kept until it ends.
void PrivateFolders() {
  static QTemporaryDir dir;
  static bool set = false;
  if (set) return;
  set = true;
  qputenv("XDG_CACHE_HOME", (dir.path() + "/cache").toUtf8());
  qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
  PrepareMapEngine();
}

// The page's answer to `script` (a JSON text), waiting at most 10 s.
QJsonObject Js(QWebEnginePage* page, const QString& script) {
  bool done = false;
  QString out;
  page->runJavaScript(script, [&](const QVariant& v) {
    out = v.toString();
    done = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return done; }, 10000)) << script.toStdString();
  return QJsonDocument::fromJson(out.toUtf8()).object();
}

const char kView[] = R"(JSON.stringify({
  lat: zmMap.getCenter().lat, lon: zmMap.getCenter().lng, polls: zmPolls,
  markers: (function () { var n = 0; zmMap.eachLayer(function (l) { if (l instanceof L.CircleMarker) n++; }); return n; })(),
  mlat: zmMarker ? zmMarker.getLatLng().lat : null, mlon: zmMarker ? zmMarker.getLatLng().lng : null }))";

class MapPage : public ::testing::Test {
 protected:
  void SetUp() override { PrivateFolders(); }
  MapWindow& Open(int map, const QString& tiles) {
    m_window = std::make_unique<MapWindow>(map, 0, tiles);
    m_window->resize(480, 360);
    m_window->show();
    return *m_window;
  }
  bool Loaded() {
    return WaitUntil([&] { return m_window->PageLoaded(); }, 20000);
  }
  QJsonObject View() { return Js(m_window->Page(), kView); }
  // Waits until the page has polled twice more: at least one whole poll
  // after the last write.
  void NextPoll() {
    const int polls = View()["polls"].toInt();
    ASSERT_TRUE(WaitUntil([&] { return View()["polls"].toInt() >= polls + 2; }, 8000));
  }
  std::unique_ptr<MapWindow> m_window;
};

// ------------------------------------------------------- what may be loaded

TEST_F(MapPage, TileUrlChoices) {
  const struct {
    int map;
    const char* setting;
    const char* want;
  } cases[] = {
      {0, "", "https://tile.openstreetmap.org/{z}/{x}/{y}.png"},
      {0, "https://other.example/{z}/{x}/{y}.png", "https://tile.openstreetmap.org/{z}/{x}/{y}.png"},
      {1, "", ""},
      {1, "  https://{s}.tiles.example.org/{z}/{x}/{y}.png ", "https://{s}.tiles.example.org/{z}/{x}/{y}.png"},
      {1, "http://127.0.0.1:8080/t/{z}/{y}/{x}", "http://127.0.0.1:8080/t/{z}/{y}/{x}"},
      {1, "https://tiles.example.org/{z}/{x}.png", ""},          // no {y}
      {1, "file:///etc/{z}/{x}/{y}", ""},                         // not a web address
      {1, "javascript:alert(1)//{z}{x}{y}", ""},
      {1, "https://ex\"ample.org/{z}/{x}/{y}.png", ""},          // not a host name
  };
  for (const auto& c : cases)
    EXPECT_EQ(TileUrlOf(c.map, QString::fromLatin1(c.setting)).toStdString(), c.want) << c.map << " " << c.setting;
}

TEST_F(MapPage, RequestRules) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString lib = tmp.path() + "/leaflet";
  ASSERT_TRUE(QDir().mkpath(lib + "/images"));
  for (const char* name : {"/leaflet.js", "/images/marker.png"}) {
    QFile f(lib + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QFile secret(tmp.path() + "/secret.txt");
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  secret.close();
  ASSERT_TRUE(QFile::link(tmp.path() + "/secret.txt", lib + "/link.js"));
  const QString osm = TileUrlOf(0, {});
  const QString sub = "https://{s}.tiles.example.org:8443/{z}/{x}/{y}.png";
  const struct {
    QString url;
    QString tiles;
    bool allowed;
  } cases[] = {
      {QUrl::fromLocalFile(lib + "/leaflet.js").toString(), "", true},
      {QUrl::fromLocalFile(lib + "/images/marker.png").toString(), "", true},
      {QUrl::fromLocalFile(lib + "/../secret.txt").toString(), "", false},
      {QUrl::fromLocalFile(lib + "/link.js").toString(), "", false},  // a link out of the folder
      {QUrl::fromLocalFile(lib).toString(), "", false},
      {QUrl::fromLocalFile(tmp.path() + "/leaflet-other/x.js").toString(), "", false},
      {"https://tile.openstreetmap.org/3/4/2.png", osm, true},
      {"https://TILE.openstreetmap.org/3/4/2.png", osm, true},
      {"http://tile.openstreetmap.org/3/4/2.png", osm, false},   // not the template's scheme
      {"https://tile.openstreetmap.org.evil.example/3/4/2.png", osm, false},
      {"https://a.tile.openstreetmap.org/3/4/2.png", osm, false},
      {"https://example.com/", osm, false},
      {"https://b.tiles.example.org:8443/1/2/3.png", sub, true},
      {"https://b.tiles.example.org/1/2/3.png", sub, false},   // other port
      {"https://tiles.example.org:8443/1/2/3.png", sub, false},
      {"https://tile.openstreetmap.org/3/4/2.png", "", false},  // no tile layer: no web at all
      {"data:image/png;base64,AAAA", "", true},
      {"ftp://tile.openstreetmap.org/x", osm, false},
      {"qrc:/map/map.html", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MapRequestAllowed(QUrl(c.url), lib, c.tiles), c.allowed) << c.url.toStdString();
}

// The page keeps its contract: the hidden inputs with their first values,
// Leaflet from the system's files, the position polled every 2000 ms (a
// non-zero one centres the map and replaces the single marker, zero values
// leave it), nothing else loaded.
TEST_F(MapPage, HiddenInputsAndThePositionPoll) {
  MapWindow& w = Open(1, "");
  ASSERT_TRUE(Loaded());
  // The inputs as the page declares them (the window has written its own
  // values since), and what the window wrote.
  QFile page(":/map/map.html");
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(QJsonDocument(QJsonArray{QString::fromUtf8(page.readAll())}).toJson());
  const QJsonObject first = Js(w.Page(), QStringLiteral(R"(JSON.stringify((function (html) {
      var d = new DOMParser().parseFromString(html, "text/html"), o = {};
      ["map_showInfo", "map_valid", "map_x", "map_y", "map_speed", "map_status", "m_language"]
        .forEach(function (id) { var e = d.getElementById(id); o[id] = e ? e.type + ":" + e.value : null; });
      o.leaflet = typeof L === "object" && !!zmMap; o.tiles = !!zmTiles;
      o.status = document.getElementById("map_status").value;
      o.x = document.getElementById("map_x").value;
      return o; })(%1[0])))").arg(html));
  EXPECT_EQ(first["map_showInfo"].toString(), "hidden:0");
  EXPECT_EQ(first["map_valid"].toString(), "hidden:1");
  EXPECT_EQ(first["map_x"].toString(), "hidden:");
  EXPECT_EQ(first["map_y"].toString(), "hidden:");
  EXPECT_EQ(first["map_speed"].toString(), "hidden:");
  EXPECT_EQ(first["map_status"].toString(), "hidden:ready");
  EXPECT_EQ(first["m_language"].toString(), "hidden:");
  EXPECT_TRUE(first["leaflet"].toBool()) << "Leaflet did not load from " << LeafletDir().toStdString();
  EXPECT_FALSE(first["tiles"].toBool());
  EXPECT_EQ(first["status"].toString(), "init");  // the window's state, written once loaded
  EXPECT_EQ(first["x"].toString(), "0");

  // The initial view of this map choice, no marker.
  QJsonObject v = View();
  EXPECT_NEAR(v["lat"].toDouble(), 22.5356, 1e-3);
  EXPECT_NEAR(v["lon"].toDouble(), 113.9273, 1e-3);
  EXPECT_EQ(v["markers"].toInt(), 0);

  // Only the Leaflet folder can be read from the disk.
  const QJsonObject reads = Js(w.Page(), R"(JSON.stringify((function () {
      function get(u) { try { var x = new XMLHttpRequest(); x.open("GET", u, false); x.send(); return x.responseText.length; }
                        catch (e) { return -1; } }
      return { css: get("leaflet.css"), passwd: get("file:///etc/passwd") }; })()))");
  EXPECT_GT(reads["css"].toInt(), 0);
  EXPECT_LE(reads["passwd"].toInt(), 0);

  w.Sample(true, 52.5, 13.25, 80, 0);
  ASSERT_TRUE(WaitUntil([&] { return View()["markers"].toInt() == 1; }, 8000));
  v = View();
  EXPECT_NEAR(v["lat"].toDouble(), 52.5, 1e-6);
  EXPECT_NEAR(v["lon"].toDouble(), 13.25, 1e-6);
  EXPECT_NEAR(v["mlat"].toDouble(), 52.5, 1e-9);
  EXPECT_NEAR(v["mlon"].toDouble(), 13.25, 1e-9);

  // Zero values leave the map and the marker as they are.
  w.Ready();
  NextPoll();
  v = View();
  EXPECT_NEAR(v["lat"].toDouble(), 52.5, 1e-6);
  EXPECT_EQ(v["markers"].toInt(), 1);
  EXPECT_NEAR(v["mlon"].toDouble(), 13.25, 1e-9);

  // A new position replaces the marker: still one.
  w.Sample(true, 52.25, 13.5, 60, 0);
  ASSERT_TRUE(WaitUntil([&] { return std::abs(View()["mlat"].toDouble() - 52.25) < 1e-9; }, 8000));
  v = View();
  EXPECT_EQ(v["markers"].toInt(), 1);
  EXPECT_NEAR(v["lat"].toDouble(), 52.25, 1e-6);
  EXPECT_NEAR(v["lon"].toDouble(), 13.5, 1e-6);
}

// The recording's track is a line with a scale bar and needs no tile; a tile
// server that cannot be reached is said once in the page, and the track and
// the marker stay.
TEST_F(MapPage, TrackWithoutTilesAndTheOfflineNotice) {
  MapWindow& w = Open(1, "http://127.0.0.1:1/{z}/{x}/{y}.png");  // refuses every tile
  QSignalSpy drawn(&w, &MapWindow::trackDrawn);
  std::vector<_GpsValEntry> track;
  auto add = [&](uint8_t valid, double lat, double lon) {
    _GpsValEntry e{};
    e.valid = valid;
    e.latitude = lat;
    e.longitude = lon;
    track.push_back(e);
  };
  add(1, 48.1000, 11.5000);
  add(0, 48.1010, 11.5010);  // no fix: left out
  add(1, 0, 0);              // no position: left out
  add(1, 48.1020, 11.5030);
  add(1, 48.1050, 11.5100);
  w.SetTrack(track);  // before the page has loaded: kept until then
  ASSERT_TRUE(Loaded());
  ASSERT_TRUE(WaitUntil([&] { return drawn.count() > 0; }, 10000));
  EXPECT_EQ(drawn.last().at(0).toInt(), 3);
  QJsonObject t = Js(w.Page(), R"(JSON.stringify({
      points: zmTrack.getLatLngs().map(function (p) { return [p.lat, p.lng]; }),
      inView: zmMap.getBounds().contains(zmTrack.getBounds()),
      scale: !!document.querySelector(".leaflet-control-scale-line") }))");
  const QJsonArray points = t["points"].toArray();
  ASSERT_EQ(points.size(), 3);
  EXPECT_DOUBLE_EQ(points[0].toArray()[0].toDouble(), 48.1);
  EXPECT_DOUBLE_EQ(points[1].toArray()[1].toDouble(), 11.503);
  EXPECT_DOUBLE_EQ(points[2].toArray()[0].toDouble(), 48.105);
  EXPECT_TRUE(t["inView"].toBool());
  EXPECT_TRUE(t["scale"].toBool());

  auto notice = [&] {
    return Js(w.Page(), R"(JSON.stringify({ shown: document.getElementById("zm_notice").style.display === "block",
                                           text: document.getElementById("zm_notice").textContent }))");
  };
  ASSERT_TRUE(WaitUntil([&] { return notice()["shown"].toBool(); }, 10000));
  EXPECT_FALSE(notice()["text"].toString().isEmpty());
  w.Sample(true, 48.1020, 11.5030, 30, 0);
  ASSERT_TRUE(WaitUntil([&] { return View()["markers"].toInt() == 1; }, 8000));
  EXPECT_EQ(Js(w.Page(), "JSON.stringify({ n: zmTrack.getLatLngs().length })")["n"].toInt(), 3);
  EXPECT_TRUE(w.isVisible());

  // The next recording has no track: the line goes, the marker stays.
  w.SetTrack({});
  ASSERT_TRUE(WaitUntil([&] { return drawn.count() > 1; }, 10000));
  EXPECT_EQ(drawn.last().at(0).toInt(), 0);
  EXPECT_TRUE(Js(w.Page(), "JSON.stringify({ none: zmTrack === null })")["none"].toBool());
  EXPECT_EQ(View()["markers"].toInt(), 1);
}

// A tile server on this machine: every request gets a small picture that
// may be cached for a day. Keeps the user agents it saw.
class TileServer : public QObject {
 public:
  TileServer() {
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(QColor(200, 220, 190));
    QBuffer buf(&m_png);
    buf.open(QIODevice::WriteOnly);
    tile.save(&buf, "PNG");
    EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = m_server.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { Answer(s); });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  QString Template() const { return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(m_server.serverPort()); }
  void Stop() { m_server.close(); }
  int requests = 0;
  QStringList agents;

 private:
  void Answer(QTcpSocket* s) {
    QByteArray& in = m_pending[s];
    in += s->readAll();
    while (in.contains("\r\n\r\n")) {
      const qsizetype end = in.indexOf("\r\n\r\n") + 4;
      for (const QByteArray& line : in.left(end).split('\n'))
        if (line.toLower().startsWith("user-agent:")) agents << QString::fromLatin1(line.mid(11).trimmed());
      in.remove(0, end);
      ++requests;
      s->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: public, max-age=86400\r\nContent-Length: " +
               QByteArray::number(m_png.size()) + "\r\n\r\n" + m_png);
    }
  }
  QTcpServer m_server;
  QByteArray m_png;
  std::map<QTcpSocket*, QByteArray> m_pending;
};

// Tiles are asked for with the program's own user agent, kept in the cache
// folder and shown from there when the server is gone.
TEST_F(MapPage, TilesCarryTheUserAgentAndAreShownFromTheCacheOffline) {
  TileServer server;
  auto tilesLoaded = [&] { return Js(m_window->Page(), "JSON.stringify({ n: zmTileLoads })")["n"].toInt() > 0; };
  auto noticeShown = [&] {
    return Js(m_window->Page(), R"(JSON.stringify({ s: document.getElementById("zm_notice").style.display }))")["s"]
               .toString() == "block";
  };
  const QString tiles = server.Template();
  Open(1, tiles);
  ASSERT_TRUE(Loaded());
  ASSERT_TRUE(WaitUntil(tilesLoaded, 10000));
  EXPECT_GT(server.requests, 0);
  ASSERT_FALSE(server.agents.isEmpty());
  for (const QString& a : server.agents) EXPECT_EQ(a.toStdString(), "zmplay/" ZMPLAY_VERSION);
  EXPECT_FALSE(noticeShown());
  EXPECT_FALSE(QDir(qEnvironmentVariable("XDG_CACHE_HOME") + "/zmplay/tiles").isEmpty());

  // The same view again with the server gone: every tile from the cache.
  const int asked = server.requests;
  server.Stop();
  m_window.reset();
  Open(1, tiles);
  ASSERT_TRUE(Loaded());
  ASSERT_TRUE(WaitUntil(tilesLoaded, 10000));
  EXPECT_EQ(server.requests, asked);
  EXPECT_FALSE(noticeShown());
}

// The window's own caption docks or floats it and closes it through the
// main window. On a machine without the map library the page says so.
TEST_F(MapPage, CaptionDocksAndClosesAndAMissingLibraryIsSaid) {
  QTemporaryDir empty;
  qputenv("ZM_LEAFLET_DIR", empty.path().toUtf8());
  MapWindow& w = Open(1, "");
  qunsetenv("ZM_LEAFLET_DIR");
  EXPECT_EQ(w.windowTitle(), "China Map");
  QSignalSpy dock(&w, &MapWindow::dockToggleRequested);
  QSignalSpy close(&w, &MapWindow::closeRequested);
  auto* caption = w.findChild<QLabel*>();
  ASSERT_NE(caption, nullptr);
  QTest::mouseDClick(caption, Qt::LeftButton);
  EXPECT_EQ(dock.count(), 1);
  QTest::mouseClick(w.findChild<QToolButton*>(), Qt::LeftButton);
  EXPECT_EQ(close.count(), 1);
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_EQ(close.count(), 2);
  EXPECT_TRUE(w.isVisible());  // the main window decides
  EXPECT_EQ(dock.count(), 1);

  ASSERT_TRUE(Loaded());
  const QJsonObject page = Js(w.Page(), R"(JSON.stringify({ text: document.getElementById("zm_notice").textContent,
                                                           map: zmMap !== null }))");
  EXPECT_TRUE(page["text"].toString().contains("libjs-leaflet")) << page["text"].toString().toStdString();
  EXPECT_FALSE(page["map"].toBool());
}

}  // namespace
