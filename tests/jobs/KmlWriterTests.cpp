/*
 * Checks the KML writer from single values up to whole files: number format, record decoding and
 * the name field first, then complete documents compared byte for byte and parsed by xmllint.
 * Documents follow one path: Begin opens the output, AddGpsData or AddRecording append a line for
 * each usable record, and Finish puts the file in place. Expected documents are put together from
 * Head, the coordinate lines and kFoot. The later tests change process-wide state, namely the
 * locale, the file size limit and a signal handler, and have to put it back before they end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

#include "CameraRecords.h"
#include "KmlWriter.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;
using ::testing::HasSubstr;

namespace {

std::vector<uint8_t> Rec(char status, uint16_t latW, uint16_t latF, uint8_t latD, char latH, uint16_t lonW,
                         uint16_t lonF, uint8_t lonD, char lonH) {
  GpsRaw g{};
  g.timeStamp = 7;
  g.status = status;
  g.latWhole = latW, g.latFrac = latF, g.latDigits = latD, g.latHemi = latH;
  g.lonWhole = lonW, g.lonFrac = lonF, g.lonDigits = lonD, g.lonHemi = lonH;
  g.speedWhole = 40;
  g.aux = 90;
  std::vector<uint8_t> r(kGpsRawRecordSize);
  PutGpsRaw(g, r.data());
  return r;
}

// The record of the worked example: 25.05187 N, 121.52842 E.
std::vector<uint8_t> Example(char status = 'A', char latH = 'N', char lonH = 'E') {
  return Rec(status, 2503, 1122, 4, latH, 12131, 7050, 4, lonH);
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Binary mode keeps line ends as they are, since the result is compared byte for byte. A missing
// file reads as an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every name below `dir`, recursively, sorted.
std::vector<std::string> Listing(const std::string& dir) {
  // Subdirectories are listed too, so a stray temporary file shows up wherever it was made.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    names.push_back(std::filesystem::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string XmlLint(const std::string& path) {
  // The words are printed only when xmllint exits with 0, and its messages are merged into the
  // output, so a failed comparison shows the parser's complaint. The path stands in single quotes
  // and must not contain one.
  return ShellLine("xmllint --noout '" + path + "' 2>&1 && echo well-formed");
}

// Stands in for an opened recording, so that AddRecording can be tested without a video file. Each
// read hands out a fresh copy that the caller owns.
class FakeGpsReader : public ZMAVICodecInstance {
 public:
  explicit FakeGpsReader(std::vector<uint8_t> gps, bool present = true) : m_gps(std::move(gps)), m_present(present) {}
  std::unique_ptr<uint8_t[]> ReadGPSData(uint32_t* size) override {
    // The size is left untouched here, so the caller has to go by the null pointer.
    if (!m_present) return nullptr;
    auto out = std::make_unique<uint8_t[]>(m_gps.size());
    std::memcpy(out.get(), m_gps.data(), m_gps.size());
    *size = static_cast<uint32_t>(m_gps.size());
    return out;
  }
  std::unique_ptr<uint8_t[]> ReadGSensorData(uint32_t*, uint8_t*) override { return nullptr; }
  std::unique_ptr<uint8_t[]> ReadHeader(uint32_t*) override { return nullptr; }

 private:
  std::vector<uint8_t> m_gps;
  bool m_present;
};

// The expected text up to the first coordinate line. The name is inserted twice and as it stands,
// so callers pass it already escaped.
std::string Head(const std::string& name) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<kml xmlns='http://www.opengis.net/kml/2.2'>\n"
             "<Placemark>\n"
             "<visibility>1</visibility>\n") +
         "<name>" + name + "</name>\n<description>" + name + "</description>\n" +
         "<Style>\n<IconStyle>\n<Icon>\n<href>" + KmlWriter::kTrackIconHref +
         "</href>\n"
         "<w>48</w>\n<h>48</h>\n</Icon>\n</IconStyle>\n"
         "<geomScale>10</geomScale>\n<geomColor>ff0045ff</geomColor>\n</Style>\n"
         "<LineString>\n<coordinates>\n";
}
const char* const kFoot = "</coordinates>\n</LineString>\n</Placemark>\n</kml>\n";

}  // namespace

// Eight digits are counted over the whole number, so 121.528416666 keeps five decimals and
// 12345678.9 rounds to 12345679. General notation drops trailing zeros and turns to an exponent
// for very small values, as in 5e-05.
TEST(KmlWriterValues, CoordinatesHaveEightSignificantDigitsInGeneralNotation) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {121.528416666, "121.52842"}, {121.52840, "121.5284"}, {25.05187, "25.05187"}, {-33.8688197, "-33.86882"},
      {180.0, "180"},               {0.5, "0.5"},            {0.00005, "5e-05"},      {12345678.9, "12345679"},
  };
  for (const auto& c : cases) EXPECT_EQ(KmlWriter::FormatCoordinate(c.value), c.text) << c.value;
}

// The status picks the decoding. 'A' holds degrees and minutes, with S and W making the value
// negative; 'B' holds decimal degrees and ignores the hemisphere letters; the other statuses tried
// give no line. The trailing-zero case is 121 + 31.704/60 = 121.5284. The 30 at the end is the
// same for all records.
TEST(KmlWriterValues, UsableRecordsAndTheirLines) {
  const struct {
    const char* what;
    std::vector<uint8_t> rec;
    const char* line;  // null: no line
  } cases[] = {
      {"A N E (worked example)", Example('A', 'N', 'E'), "121.52842,25.05187,30"},
      {"A S W", Example('A', 'S', 'W'), "-121.52842,-25.05187,30"},
      {"A S E", Example('A', 'S', 'E'), "121.52842,-25.05187,30"},
      {"A N W", Example('A', 'N', 'W'), "-121.52842,25.05187,30"},
      {"A trailing zeros dropped", Rec('A', 2503, 1122, 4, 'N', 12131, 7040, 4, 'E'), "121.5284,25.05187,30"},
      {"B decimal degrees", Rec('B', 25, 5187, 4, 'N', 121, 52842, 5, 'E'), "121.52842,25.5187,30"},
      {"B never negative", Rec('B', 25, 5187, 4, 'S', 121, 52842, 5, 'W'), "121.52842,25.5187,30"},
      {"V no fix", Example('V'), nullptr},
      {"unknown status", Example('X'), nullptr},
      {"zeroed record", std::vector<uint8_t>(kGpsRawRecordSize, 0), nullptr},
  };
  for (const auto& c : cases) {
    const auto line = KmlWriter::CoordinateLine(c.rec.data());
    if (c.line) {
      ASSERT_TRUE(line.has_value()) << c.what;
      EXPECT_EQ(*line, c.line) << c.what;
    } else {
      EXPECT_FALSE(line.has_value()) << c.what << ": " << line.value_or("");
    }
  }
}

// The group name shares the request's path field and starts at byte 254, behind the path.
TEST(KmlWriterValues, FileNameAndGroupNameFromTheRequestField) {
  EXPECT_EQ(KmlWriter::FileNameFor("/home/u/G2024-05-01-08-00-00"), "/home/u/G2024-05-01-08-00-00.kml");

  char field[304] = {};
  std::strcpy(field, "/home/u/G2024-05-01-08-00-00");
  EXPECT_EQ(KmlWriter::GroupNameFromField(field, sizeof field), "") << "zero-filled field: no name";

  // The first 254 bytes hold no terminator, which shows that the name is found by its fixed offset
  // and not by searching for the end of the path.
  std::memset(field, 'p', 254);
  std::strcpy(field + 254, "Morning drive");
  EXPECT_EQ(KmlWriter::GroupNameFromField(field, sizeof field), "Morning drive");

  std::memset(field, 'q', sizeof field);  // no terminator anywhere: stops at the field's end
  EXPECT_EQ(KmlWriter::GroupNameFromField(field, sizeof field), std::string(304 - 254, 'q'));
  // A field that ends where the name would start has no room for one.
  EXPECT_EQ(KmlWriter::GroupNameFromField(field, 254), "");
}

TEST(KmlWriterDocument, TwoRecordingsGiveOneLineStringWithTheExactLayout) {
  TempDir dir;
  const std::string path = KmlWriter::FileNameFor(dir / "G2024-05-01-08-00-00");
  // First recording: 100 bytes = three records and a 4-byte tail.
  const auto first = Join({Example(), Example('V'), Rec('B', 25, 5187, 4, 'N', 121, 52842, 5, 'E'), {0, 0, 'B', 0}});
  // Records are 32 bytes: 3 x 32 + 4 = 100. The tail carries a 'B' but is no whole record, so it
  // must not count as a point.
  ASSERT_EQ(first.size(), 100u);
  FakeGpsReader second(Join({Example('A', 'S', 'W'), Example('X')}));

  KmlWriter w;
  ASSERT_TRUE(w.Begin(path, "Trip")) << w.Error();
  // Each call returns the points it added itself, while Points() keeps the total: 2 from the
  // buffer, 1 from the reader. The 'V' and 'X' records leave neither a line nor a gap.
  EXPECT_EQ(w.AddGpsData(first.data(), first.size()), 2u);
  EXPECT_EQ(w.AddRecording(&second), 1u);
  ASSERT_TRUE(w.Finish()) << w.Error();
  EXPECT_EQ(w.Points(), 3u);

  EXPECT_EQ(ReadText(path), Head("Trip") +
                                "121.52842,25.05187,30\n"
                                "121.52842,25.5187,30\n"
                                "-121.52842,-25.05187,30\n" +
                                kFoot);
  EXPECT_EQ(XmlLint(path), "well-formed");
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"G2024-05-01-08-00-00.kml"}) << "no temporary file left";
}

TEST(KmlWriterDocument, WithoutUsableRecordsTheDocumentIsStillComplete) {
  TempDir dir;
  const std::string path = dir / "empty.kml";
  const auto allV = Join({Example('V'), Example('V')});
  // Three ways to add nothing follow: records without a fix, a reader with no GPS data and a null
  // reader. None of them is an error, and Finish must still succeed.
  FakeGpsReader noGps({}, false);

  KmlWriter w;
  ASSERT_TRUE(w.Begin(path, ""));
  EXPECT_EQ(w.AddGpsData(allV.data(), allV.size()), 0u);
  EXPECT_EQ(w.AddRecording(&noGps), 0u);
  EXPECT_EQ(w.AddRecording(nullptr), 0u);
  ASSERT_TRUE(w.Finish()) << w.Error();
  EXPECT_EQ(w.Points(), 0u);
  EXPECT_EQ(ReadText(path), Head("") + kFoot);
  EXPECT_EQ(XmlLint(path), "well-formed");
}

TEST(KmlWriterDocument, AnyGroupNameKeepsTheDocumentWellFormedOnOneLine) {
  TempDir dir;
  const std::string path = dir / "named.kml";
  // Mixes markup characters, quotes, a tab, a line break, a control character, a stray 0xFF byte
  // and a valid two-byte UTF-8 letter.
  const std::string name = "Trip & <Day> \"1\" 'x'\tz\n2\x01\xff\xc3\xa9";

  KmlWriter w;
  ASSERT_TRUE(w.Begin(path, name));
  ASSERT_TRUE(w.Finish()) << w.Error();

  // Tab and line break become character references, which keeps the name on one line. 0x01 is not
  // allowed in XML and 0xFF is not valid UTF-8, so each becomes U+FFFD, the bytes EF BF BD. Quotes
  // need no escape in element text, and the valid letter stays.
  const std::string escaped = "Trip &amp; &lt;Day&gt; \"1\" 'x'&#9;z&#10;2\xEF\xBF\xBD\xEF\xBF\xBD\xc3\xa9";
  EXPECT_EQ(ReadText(path), Head(escaped) + kFoot);
  EXPECT_EQ(XmlLint(path), "well-formed");
  // The parser turns the references back into characters. The name then holds a real line break
  // after the z, where head cuts it.
  EXPECT_EQ(ShellLine("xmllint --xpath 'string(//*[local-name()=\"name\"])' '" + path + "' | head -1"),
            "Trip & <Day> \"1\" 'x'\tz");
}

namespace {

// Also groups digits by three, so a stream that takes the global locale would write 1234.5 as
// 1.234,5.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

// Puts both the C and the C++ global locale back as they were.
class LocaleScope {
 public:
  // setlocale returns a pointer to storage that later calls may overwrite, so the name is copied
  // into a string.
  LocaleScope() : m_cxx(std::locale()), m_c(std::setlocale(LC_ALL, nullptr)) {
    if (const char* p = std::getenv("LOCPATH")) m_locpath = p;
  }
  ~LocaleScope() {
    // The C++ locale goes first because setting a named one also sets the C locale. LOCPATH is put
    // back before the last setlocale, which may look the name up there.
    std::locale::global(m_cxx);
    if (m_locpath.empty())
      ::unsetenv("LOCPATH");
    else
      ::setenv("LOCPATH", m_locpath.c_str(), 1);
    std::setlocale(LC_ALL, m_c.c_str());
  }

 private:
  std::locale m_cxx;
  std::string m_c;
  std::string m_locpath;
};

// Switches the C library to a locale with a decimal comma: de_DE.UTF-8 when
// installed, else one compiled into `scratch`; C.UTF-8 when neither works.
std::string UseCommaCLocale(const std::string& scratch) {
  // setlocale returns null and changes nothing when the locale is not installed, so the next
  // choice can be tried.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8")) return "de_DE.UTF-8";
  // localedef may warn (exit 1) and still write a usable locale.
  ShellLine("localedef -i de_DE -f UTF-8 '" + scratch + "/de_DE.UTF-8' >/dev/null 2>&1");
  if (std::filesystem::exists(scratch + "/de_DE.UTF-8")) {
    ::setenv("LOCPATH", scratch.c_str(), 1);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8")) return "de_DE.UTF-8 (compiled)";
  }
  // This locale has a decimal point; the returned name tells the test to leave out its check of
  // the C library.
  std::setlocale(LC_ALL, "C.UTF-8");
  return "C.UTF-8";
}

}  // namespace

TEST(KmlWriterLocale, PointsStayPointsUnderADecimalCommaLocale) {
  TempDir dir;
  // Declared after dir and so destroyed first: the locale is put back while the folder that may
  // hold its compiled files still exists.
  LocaleScope restore;
  // The locale takes ownership of the facet and deletes it with its last copy.
  std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  const std::string cName = UseCommaCLocale(dir.path());
  RecordProperty("c_locale", cName);

  // The set-up is what it claims: streams, and the C library when a comma
  // locale was available, now write a decimal comma.
  std::ostringstream probe;
  // A stream takes the global locale when it is constructed, so the probe has to be created after
  // the switch.
  probe << 1.5;
  ASSERT_EQ(probe.str(), "1,5");
  if (cName != "C.UTF-8") {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    ASSERT_STREQ(buf, "1,5");
  }

  // A decimal comma would do more than look wrong: commas separate the values of a KML coordinate,
  // so 121,52842,25,05187,30 would read as five numbers.
  EXPECT_EQ(KmlWriter::FormatCoordinate(121.528416666), "121.52842");
  EXPECT_EQ(KmlWriter::CoordinateLine(Example().data()).value_or(""), "121.52842,25.05187,30");

  const std::string path = dir / "locale.kml";
  const auto track = Join({Example(), Example('A', 'S', 'W')});
  KmlWriter w;
  ASSERT_TRUE(w.Begin(path, "Fahrt"));
  w.AddGpsData(track.data(), track.size());
  ASSERT_TRUE(w.Finish()) << w.Error();
  EXPECT_EQ(ReadText(path), Head("Fahrt") + "121.52842,25.05187,30\n-121.52842,-25.05187,30\n" + kFoot);
}

TEST(KmlWriterFailures, BadPathsAreClearErrorsAndCreateNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir / "taken.kml");
  std::filesystem::create_directory(dir / "readonly");
  ::chmod((dir / "readonly").c_str(), 0555);
  // Taken after the two folders are made, so the comparison at the end shows just what the failed
  // calls left behind.
  const auto before = Listing(dir.path());

  const struct {
    const char* what;
    std::string path;
    const char* reason;
  } cases[] = {
      {"missing folder", dir / "nowhere/trip.kml", "No such file or directory"},
      {"directory at the target", dir / "taken.kml", "not a regular file"},
      {"read-only folder", dir / "readonly/trip.kml", "Permission denied"},
      {"empty path", "", "no output file name"},
  };
  for (const auto& c : cases) {
    if (IsRoot() && std::string(c.what) == "read-only folder") continue;  // root writes anyway
    KmlWriter w;
    EXPECT_FALSE(w.Begin(c.path, "x")) << c.what;
    EXPECT_FALSE(w.IsOpen()) << c.what;
    EXPECT_THAT(w.Error(), HasSubstr(c.reason)) << c.what;
    EXPECT_THAT(w.Error(), HasSubstr(c.path)) << c.what;
    const auto rec = Example();
    // After a failed Begin the writer stays usable but inert: records are not counted and Finish
    // reports failure, so a caller that carries on cannot get a success.
    EXPECT_EQ(w.AddGpsData(rec.data(), rec.size()), 0u) << c.what;
    EXPECT_FALSE(w.Finish()) << c.what;
  }
  ::chmod((dir / "readonly").c_str(), 0755);
  EXPECT_EQ(Listing(dir.path()), before);
}

TEST(KmlWriterFailures, FailedOrAbandonedDocumentsLeaveNoFileAndKeepTheOldOne) {
  TempDir dir;
  const std::string path = dir / "trip.kml";
  { std::ofstream(path) << "older export"; }
  std::vector<uint8_t> longTrack;
  // Each line takes 22 bytes, so 2000 records come to 44,000 bytes, far past the 8192-byte limit
  // set below.
  for (int i = 0; i < 2000; ++i) {
    const auto r = Example();
    longTrack.insert(longTrack.end(), r.begin(), r.end());
  }

  {  // dropped half-way (a job stopped without finishing): nothing appears
    // No Finish: leaving the block destroys the writer, which must drop the unfinished output and
    // leave the older file alone.
    KmlWriter w;
    ASSERT_TRUE(w.Begin(path, ""));
    w.AddGpsData(longTrack.data(), longTrack.size());
  }
  EXPECT_EQ(ReadText(path), "older export");
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"trip.kml"});

  // A disk that fills up part-way: writes beyond 8 KiB fail with EFBIG.
  KmlWriter w;
  ASSERT_TRUE(w.Begin(path, ""));
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // The default action of SIGXFSZ ends the process; ignored, the write returns an error instead.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Just the soft limit is lowered. The hard limit stays, so the old value can be set again
  // without privileges.
  small.rlim_cur = 8192;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The count is not checked, since buffering decides whether the write fails here or in Finish.
  w.AddGpsData(longTrack.data(), longTrack.size());
  // Kept in a variable so that the checks run after the limit is lifted; their own output might
  // otherwise hit it.
  const bool finished = w.Finish();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(finished);
  EXPECT_THAT(w.Error(), HasSubstr("cannot write " + path));
  EXPECT_EQ(ReadText(path), "older export");
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"trip.kml"});

  // The same writer recovers for the next request.
  ASSERT_TRUE(w.Begin(path, "")) << w.Error();
  // The full count shows that neither the error nor the points of the failed document carry over.
  EXPECT_EQ(w.AddGpsData(longTrack.data(), longTrack.size()), 2000u);
  ASSERT_TRUE(w.Finish()) << w.Error();
  EXPECT_EQ(XmlLint(path), "well-formed");
}
