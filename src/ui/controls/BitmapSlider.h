// A horizontal slider drawn from a channel (normal and active part) and a
// thumb. While the thumb is dragged it emits moving(id); when the position
// changes by mouse it emits moved(id). Setting the position from the
// program emits nothing.
#pragma once

#include <QPixmap>
#include <QWidget>

namespace zm {

class BitmapSlider : public QWidget {
  Q_OBJECT

 public:
  BitmapSlider(int controlId, QWidget* parent = nullptr);
  int ControlId() const { return m_id; }
  // Channel picture class by view width: 0 narrow, 1 848, 2 1280 and up.
  void SetChannelClass(int cls);
  void SetRange(int min, int max);
  int Min() const { return m_min; }
  int Max() const { return m_max; }
  // Returns the thumb's x.
  int SetPos(int pos);
  int GetPos() const { return m_pos; }
  bool Dragging() const { return m_dragging; }

 signals:
  void moving(int controlId);
  void moved(int controlId);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  int PosAt(int x) const;
  int ThumbX() const;
  int ThumbWidth() const;
  void Render();

  QPixmap m_channel, m_active, m_thumb;

  int m_id;
  int m_min = 0, m_max = 0, m_pos = 0;
  int m_class = 0;
  bool m_dragging = false;
};

}  // namespace zm
