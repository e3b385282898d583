// A label with a transparent background: a picture or text in a colour.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

namespace zm {

class TransStatic : public QWidget {
  Q_OBJECT

 public:
  explicit TransStatic(QWidget* parent = nullptr);
  void SetText(const QString& text);
  QString Text() const { return m_text; }
  void SetTextColour(const QColor& colour);
  void SetPicture(const QPixmap& picture);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString m_text;
  QColor m_colour{255, 255, 255};
  QPixmap m_picture;
};

}  // namespace zm
