// A panel drawn the way the window's stored layout describes panels: an optional single
// (sunken, two-pixel) border, an outer bevel, a band of the panel's colour `borderWidth` wide,
// an inner bevel, and the panel's colour inside. Children are placed relative to the panel's
// top-left corner, so a single border shifts them by its two pixels.
//
// The properties are set from the .ui (as dynamic properties) and from code alike.
#pragma once

#include <QColor>
#include <QWidget>

class BevelPanel : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QColor color READ color WRITE setColor)
  Q_PROPERTY(bool outerLowered READ outerLowered WRITE setOuterLowered)
  Q_PROPERTY(bool innerLowered READ innerLowered WRITE setInnerLowered)
  Q_PROPERTY(int borderWidth READ borderWidth WRITE setBorderWidth)
  Q_PROPERTY(bool singleBorder READ singleBorder WRITE setSingleBorder)

 public:
  explicit BevelPanel(QWidget* parent = nullptr);

  QColor color() const { return color_; }
  void setColor(const QColor& color);
  bool outerLowered() const { return outerLowered_; }
  void setOuterLowered(bool lowered);
  bool innerLowered() const { return innerLowered_; }
  void setInnerLowered(bool lowered);
  int borderWidth() const { return borderWidth_; }
  void setBorderWidth(int width);
  bool singleBorder() const { return singleBorder_; }
  void setSingleBorder(bool single);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
  bool outerLowered_ = false;  // the outer bevel is raised unless told otherwise
  bool innerLowered_ = false;
  int borderWidth_ = 0;
  bool singleBorder_ = false;
};
