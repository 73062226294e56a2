// Appends received lines to a read-only text area without letting a flood freeze the window.
//
// Lines are queued and go into the document in one insert per event-loop round (a zero-time
// timer), so a thousand bursts cost one layout and one scroll, not a thousand. The document
// keeps the most recent kMaxLines lines and has no undo history, so a long session holds a
// bounded amount of memory. The view follows new text while it is scrolled to the end, and
// stays where the user put it otherwise.
//
// Thread rules: user-interface thread only, like the widget it serves.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QPlainTextEdit;

class MemoAppender : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxLines = 100000;

  explicit MemoAppender(QPlainTextEdit* memo, QObject* parent = nullptr);

  // Queues `text` (line ends as '\n') followed by a line end: it reaches the widget with the
  // next flush, at the latest in the next event-loop round.
  void AppendLine(const QString& text);
  // Inserts everything queued now.
  void Flush();
  bool HasPending() const { return !pending_.isEmpty(); }

  // The memo's lines: its text split at line ends, without the empty line the caret waits on.
  static QStringList Lines(const QPlainTextEdit* memo);

 private:
  QPlainTextEdit* memo_;
  QString pending_;
  QTimer flushTimer_;
};
