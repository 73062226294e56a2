// A label that shows as much of its text as fits, cut where `mode` says with "…" (in the
// middle for a name that differs at its end, at the end for a sentence), and has the whole
// text in its tooltip while it is cut. It asks for the whole text's width and makes do with
// less, down to kNarrowest.
//
// Thread rules: user-interface thread only.
#pragma once

#include <QLabel>
#include <QString>

class ElidedLabel : public QLabel {
 public:
  static constexpr int kNarrowest = 60;

  ElidedLabel(Qt::TextElideMode mode, QWidget* parent);

  void SetFullText(const QString& text);
  QString FullText() const { return full_; }
  bool IsCut() const { return text() != full_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Elide();

  Qt::TextElideMode mode_;
  QString full_;
};
