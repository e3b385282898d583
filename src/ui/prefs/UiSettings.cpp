// Default_Folder.ini, read and written like the classic profile-string
// functions: section and key names match without regard to case, blanks
// around names and values are dropped, a value enclosed in quotes loses
// them, and a value reads back at most 259 characters long. A write changes
// only its own line (or adds one), so other sections, keys and comments
// survive; it replaces the file as a whole, so a failed write never leaves
// half a file behind.
#include "UiSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace zm {
namespace {

constexpr int kMaxValue = 259;

QString SectionName(const QString& line) {
  const QString t = line.trimmed();
  if (!t.startsWith('[')) return QString();
  const int close = t.indexOf(']');
  if (close < 0) return QString();
  return t.mid(1, close - 1).trimmed();
}

bool IsSection(const QString& line) { return line.trimmed().startsWith('['); }

// The key of a "key=value" line, or empty.
QString KeyName(const QString& line, QString* value = nullptr) {
  const QString t = line.trimmed();
  if (t.isEmpty() || t.startsWith(';') || t.startsWith('#') || t.startsWith('[')) return QString();
  const int eq = t.indexOf('=');
  if (eq <= 0) return QString();
  if (value) *value = t.mid(eq + 1).trimmed();
  return t.left(eq).trimmed();
}

bool Same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

struct IniText {
  QStringList lines;
  bool crlf = false;
  bool readable = true;  // false: the file is there but could not be read
};

IniText Load(const QString& path) {
  IniText ini;
  QFile f(path);
  if (!f.exists()) return ini;
  if (!f.open(QIODevice::ReadOnly)) {
    ini.readable = false;
    return ini;
  }
  const QString text = QString::fromUtf8(f.readAll());
  ini.crlf = text.contains(QStringLiteral("\r\n"));
  QString normal = text;
  normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  ini.lines = normal.split('\n');
  if (!ini.lines.isEmpty() && ini.lines.last().isEmpty()) ini.lines.removeLast();
  return ini;
}

QString ReadString(const QString& path, const QString& section, const QString& key) {
  const IniText ini = Load(path);
  bool inSection = false;
  for (const QString& line : ini.lines) {
    if (IsSection(line)) {
      inSection = Same(SectionName(line), section);
      continue;
    }
    if (!inSection) continue;
    QString value;
    if (Same(KeyName(line, &value), key)) {
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front())
        value = value.mid(1, value.size() - 2);
      return value.left(kMaxValue);
    }
  }
  return QString();
}

// Leading decimal integer of the value, 0 when there is none.
int ReadInt(const QString& path, const QString& section, const QString& key, int def) {
  const QString v = ReadString(path, section, key);
  if (v.isEmpty()) return def;
  int i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  qint64 n = 0;
  for (; i < v.size() && v[i].isDigit() && n < (qint64(1) << 31); ++i) n = n * 10 + v[i].digitValue();
  n = std::min<qint64>(n, 0x7fffffff);
  return static_cast<int>(negative ? -n : n);
}

bool WriteString(const QString& path, const QString& section, const QString& key, const QString& value) {
  // A line break would make a value of its own line; a longer value would
  // not read back as written.
  if (value.contains('\n') || value.contains('\r') || value.size() > kMaxValue) return false;
  IniText ini = Load(path);
  if (!ini.readable) return false;  // never replace a file we could not read
  const QString entry = key + '=' + value;

  int sectionAt = -1, lastInSection = -1;
  bool done = false;
  for (int i = 0; i < ini.lines.size() && !done; ++i) {
    const QString& line = ini.lines[i];
    if (IsSection(line)) {
      if (sectionAt >= 0) break;  // end of our section
      if (Same(SectionName(line), section)) sectionAt = lastInSection = i;
      continue;
    }
    if (sectionAt < 0) continue;
    if (Same(KeyName(line), key)) {
      ini.lines[i] = entry;
      done = true;
    } else if (!line.trimmed().isEmpty()) {
      lastInSection = i;
    }
  }
  if (!done) {
    if (sectionAt >= 0) {
      ini.lines.insert(lastInSection + 1, entry);
    } else {
      ini.lines << '[' + section + ']' << entry;
    }
  }

  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return false;
  const QString eol = ini.crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
  const QByteArray bytes = (ini.lines.join(eol) + eol).toUtf8();
  if (out.write(bytes) != bytes.size()) {
    out.cancelWriting();
    return false;
  }
  return out.commit();
}

// GoogleMap/Enable and GSensor/Enable at start: "1" is on, empty takes the
// skin's default (written back), anything else is off and rewritten "0".
int ReadSwitch(const QString& path, const QString& section, int skinDefault, bool* ok) {
  const QString v = ReadString(path, section, QStringLiteral("Enable"));
  if (v == QLatin1String("1")) return 1;
  const int result = v.isEmpty() ? (skinDefault ? 1 : 0) : 0;
  if (!WriteString(path, section, QStringLiteral("Enable"), result ? QStringLiteral("1") : QStringLiteral("0")))
    *ok = false;
  return result;
}

}  // namespace

UiSettings::UiSettings(QString iniPath) : m_path(iniPath.isEmpty() ? DefaultIniPath() : std::move(iniPath)) {}

QString UiSettings::DefaultIniPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative value is not a valid base folder.
  if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/zmplay/Default_Folder.ini");
}

bool UiSettings::Read(const SkinRecord& skin, UiSettingsValues* out) {
  bool ok = true;
  UiSettingsValues v;
  v.mapEnabled = ReadSwitch(m_path, QStringLiteral("GoogleMap"), skin.bMapDef, &ok);
  const QString select = ReadString(m_path, QStringLiteral("GoogleMap"), QStringLiteral("Select"));
  v.mapNumber = select == QLatin1String("1") ? 1 : 0;
  v.showInfo = ReadInt(m_path, QStringLiteral("GoogleMap"), QStringLiteral("ShowInfo"), 0);
  v.tileUrl = ReadString(m_path, QStringLiteral("GoogleMap"), QStringLiteral("TileUrl"));
  v.gsensorEnabled = ReadSwitch(m_path, QStringLiteral("GSensor"), skin.bGsensorDef, &ok);
  v.folderPath = FolderPath();
  if (v.folderPath.isEmpty() || !QFileInfo::exists(v.folderPath)) {
    v.folderPath.clear();
    if (!SetFolderPath(QString())) ok = false;
  }
  if (out) *out = v;
  return ok;
}

bool UiSettings::Write(bool mapOpen, int mapNumber, bool gsensorOpen) {
  bool ok = true;
  const auto bit = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
  ok &= WriteString(m_path, QStringLiteral("GoogleMap"), QStringLiteral("Enable"), bit(mapOpen));
  ok &= WriteString(m_path, QStringLiteral("GoogleMap"), QStringLiteral("Select"), QString::number(mapNumber));
  ok &= WriteString(m_path, QStringLiteral("GSensor"), QStringLiteral("Enable"), bit(gsensorOpen));
  return ok;
}

QString UiSettings::FolderPath() const {
  return ReadString(m_path, QStringLiteral("FolderPath"), QStringLiteral("Path"));
}

bool UiSettings::SetFolderPath(const QString& path) {
  return WriteString(m_path, QStringLiteral("FolderPath"), QStringLiteral("Path"), path);
}

QString UiSettings::Value(const QString& section, const QString& key) const {
  return ReadString(m_path, section, key);
}

bool UiSettings::SetValue(const QString& section, const QString& key, const QString& value) {
  return WriteString(m_path, section, key, value);
}

}  // namespace zm
