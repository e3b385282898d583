// A button drawn from a strip of four equal pictures: normal, mouse over,
// pressed, disabled. The strip is the project's own picture (an SVG in the
// resources, rendered to the four states in the skin's colours) unless the
// user's config folder holds UI/<name>.bmp, a strip of four or five
// pictures (the fifth is a mask), which then replaces it. A checked button
// stays drawn pressed.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace zm {

class SkinButton : public QAbstractButton {
  Q_OBJECT

 public:
  SkinButton(int controlId, QWidget* parent = nullptr);
  int ControlId() const { return m_id; }
  // `picture` is the picture's name: "Play", "Pause", "Stop", ... (the file
  // name of a user's replacement without .bmp).
  void SetSkin(const QString& picture);
  void SetChecked(bool on);
  bool Checked() const { return m_checked; }
  // The four state pictures now in use (normal, over, pressed, disabled).
  const QPixmap& StatePicture(int state) const;
  // Whether the pictures came from a user's file.
  bool FromUserFile() const { return m_fromUser; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void Render();

  int m_id;
  QString m_picture;
  bool m_checked = false;
  bool m_hover = false;
  bool m_fromUser = false;
  QPixmap m_states[4];
};

// Folder of the user's replacement pictures: $XDG_CONFIG_HOME/zmplay/UI.
QString UserPictureFolder();

}  // namespace zm
