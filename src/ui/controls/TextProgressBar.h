// Job progress: range 0..100 drawn as a bar with "%d%%" centred on it.
#pragma once

#include <QColor>
#include <QWidget>

namespace zm {

class TextProgressBar : public QWidget {
  Q_OBJECT

 public:
  explicit TextProgressBar(QWidget* parent = nullptr);
  void SetRange(int min, int max);
  void SetPos(int pos);
  int Pos() const { return m_pos; }
  QString Text() const;  // "%d%%" of the position within the range
  void SetColours(const QColor& bar, const QColor& back, const QColor& text, const QColor& textOnBar);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int m_min = 0, m_max = 100, m_pos = 0;
  QColor m_bar, m_back, m_text, m_textOnBar;
};

}  // namespace zm
