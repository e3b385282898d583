#include "SkinPictures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <algorithm>

#include "SkinButton.h"

namespace zm {
namespace {

// Buttons whose strip a user's file may replace.
const char* const kReplaceable[] = {"Stop", "Exit",    "Pause", "Play",   "Save",   "Min",
                                    "Next", "Back", "ToolBox", "Open", "Delete", "Snapshot"};

// The size of the built-in background; its nine parts keep their size.
constexpr int kBackWidth = 864, kBackHeight = 752;

QImage RenderSvg(const QString& name, QSize size) {
  if (size.isEmpty()) return {};
  const QString path = QStringLiteral(":/skin/%1.svg").arg(name);
  if (!QFile::exists(path)) return {};
  QSvgRenderer svg(path);
  if (!svg.isValid()) return {};
  QImage img(size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  svg.render(&p, QRectF(0, 0, size.width(), size.height()));
  p.end();
  return img;
}

// Each colour channel times `factor` (alpha kept).
QImage Scaled(const QImage& in, double factor) {
  QImage img = in.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < img.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = row[x];
      const auto ch = [&](int v) { return std::clamp(static_cast<int>(v * factor + 0.5), 0, 255); };
      row[x] = qRgba(ch(qRed(c)), ch(qGreen(c)), ch(qBlue(c)), qAlpha(c));
    }
  }
  return img;
}

// Grey and faded to half its opacity.
QImage Disabled(const QImage& in) {
  QImage img = in.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < img.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = row[x];
      const int g = (qGray(c) + 128) / 2;  // towards mid grey: flat, low contrast
      row[x] = qRgba(g, g, g, qAlpha(c) / 2);
    }
  }
  return img;
}

// Moved one pixel right and down (the pressed look).
QImage Shifted(const QImage& in) {
  QImage img(in.size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.drawImage(1, 1, in);
  p.end();
  return img;
}

void MakeStates(const QImage& normal, QPixmap out[4]) {
  out[0] = QPixmap::fromImage(normal);
  out[1] = QPixmap::fromImage(Scaled(normal, 1.3));
  out[2] = QPixmap::fromImage(Shifted(Scaled(normal, 0.75)));
  out[3] = QPixmap::fromImage(Disabled(normal));
}

// Applies a strip's mask picture: white in the mask is transparent.
QImage Masked(const QImage& picture, const QImage& mask) {
  QImage img = picture.convertToFormat(QImage::Format_ARGB32);
  const QImage m = mask.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < img.height() && y < m.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    const auto* mrow = reinterpret_cast<const QRgb*>(m.constScanLine(y));
    for (int x = 0; x < img.width() && x < m.width(); ++x)
      if ((mrow[x] & 0xFFFFFF) == 0xFFFFFF) row[x] = 0;
  }
  return img;
}

// The user's strip UI/NAME.bmp cut into its four state pictures at `size`;
// false when there is none or it cannot be used.
bool UserStrip(const QString& name, QSize size, QPixmap out[4]) {
  if (std::none_of(std::begin(kReplaceable), std::end(kReplaceable), [&](const char* n) { return name == QLatin1String(n); }))
    return false;
  const QString path = QDir(UserPictureFolder()).filePath(name + QStringLiteral(".bmp"));
  if (!QFile::exists(path)) return false;
  const QImage strip(path);
  if (strip.isNull() || strip.height() < 1) return false;
  // Four pictures, or five with the mask last. When the width splits both
  // ways, the count whose pictures are nearer the button's shape wins.
  int count = 0;
  const bool four = strip.width() % 4 == 0, five = strip.width() % 5 == 0;
  if (four && five) {
    const double want = size.isEmpty() ? 1.0 : double(size.width()) / size.height();
    const double r4 = double(strip.width() / 4) / strip.height(), r5 = double(strip.width() / 5) / strip.height();
    count = std::abs(r5 - want) < std::abs(r4 - want) ? 5 : 4;
  } else if (four) {
    count = 4;
  } else if (five) {
    count = 5;
  } else {
    return false;
  }
  const int w = strip.width() / count;
  if (w < 1) return false;
  const QImage mask = count == 5 ? strip.copy(4 * w, 0, w, strip.height()) : QImage();
  for (int i = 0; i < 4; ++i) {
    QImage part = strip.copy(i * w, 0, w, strip.height());
    if (!mask.isNull()) part = Masked(part, mask);
    if (!size.isEmpty() && part.size() != size) part = part.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    out[i] = QPixmap::fromImage(part);
  }
  return true;
}

// Draws `from` over `size` in nine parts: each corner a quarter of the
// picture at its own size, the edges and the middle stretched from a slice
// one tenth of the picture wide in its middle.
QPixmap NineParts(const QImage& from, QSize size) {
  QPixmap out(size);
  out.fill(Qt::black);
  const int W = from.width(), H = from.height();
  if (W < 2 || H < 2 || size.isEmpty()) return out;
  // Corners never overlap: on a smaller target each takes half of it.
  const int cw = std::min(W / 2, size.width() / 2), ch = std::min(H / 2, size.height() / 2);
  const int cw2 = std::min(W - W / 2, size.width() - cw), ch2 = std::min(H - H / 2, size.height() - ch);
  const int sw = std::max(1, W / 10), sh = std::max(1, H / 10);
  const int sx = W / 2 - sw / 2, sy = H / 2 - sh / 2;
  const int midW = size.width() - cw - cw2, midH = size.height() - ch - ch2;
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Corners.
  p.drawImage(QRect(0, 0, cw, ch), from, QRect(0, 0, cw, ch));
  p.drawImage(QRect(size.width() - cw2, 0, cw2, ch), from, QRect(W - cw2, 0, cw2, ch));
  p.drawImage(QRect(0, size.height() - ch2, cw, ch2), from, QRect(0, H - ch2, cw, ch2));
  p.drawImage(QRect(size.width() - cw2, size.height() - ch2, cw2, ch2), from, QRect(W - cw2, H - ch2, cw2, ch2));
  if (midW > 0) {  // top and bottom edges
    p.drawImage(QRect(cw, 0, midW, ch), from, QRect(sx, 0, sw, ch));
    p.drawImage(QRect(cw, size.height() - ch2, midW, ch2), from, QRect(sx, H - ch2, sw, ch2));
  }
  if (midH > 0) {  // left and right edges
    p.drawImage(QRect(0, ch, cw, midH), from, QRect(0, sy, cw, sh));
    p.drawImage(QRect(size.width() - cw2, ch, cw2, midH), from, QRect(W - cw2, sy, cw2, sh));
  }
  if (midW > 0 && midH > 0) p.drawImage(QRect(cw, ch, midW, midH), from, QRect(sx, sy, sw, sh));
  p.end();
  return out;
}

}  // namespace

QString UserPictureFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/zmplay/UI");
}

QPixmap BuiltInPicture(const QString& name, QSize size) {
  const QImage img = RenderSvg(name, size);
  return img.isNull() ? QPixmap() : QPixmap::fromImage(img);
}

bool ButtonStrip(const QString& name, QSize size, QPixmap out[4], bool* fromUser) {
  if (fromUser) *fromUser = false;
  if (UserStrip(name, size, out)) {
    if (fromUser) *fromUser = true;
    return true;
  }
  const QImage normal = RenderSvg(name, size);
  if (normal.isNull()) {
    for (int i = 0; i < 4; ++i) out[i] = QPixmap();
    return false;
  }
  MakeStates(normal, out);
  return true;
}

QPixmap Background(QSize size) {
  const QString path = QDir(UserPictureFolder()).filePath(QStringLiteral("bg.bmp"));
  QImage from;
  if (QFile::exists(path)) from = QImage(path);
  if (from.isNull() || from.width() < 2 || from.height() < 2) from = RenderSvg(QStringLiteral("bg"), QSize(kBackWidth, kBackHeight));
  return NineParts(from, size);
}

}  // namespace zm
