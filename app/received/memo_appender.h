// Appends received lines to a read-only text area without letting a flood freeze the window.
//
// Lines are queued and go into the document once per event-loop round (a zero-time timer), so
// a thousand bursts cost one layout and one scroll, not a thousand. Laying text out is what
// costs (a few MB a second of varied text), so a flush inserts for at most kFlushBudgetMs and
// leaves the rest for a flush kFlushPauseMs later: a flood faster than that then never blocks
// painting and input, and the rounds between flushes keep the message queue drained. The view
// follows new text while it is scrolled to the end, and stays where the user put it otherwise.
// Replace() redraws the whole memo at once (a change of view).
//
// Bounds, so that a flood holds a bounded amount of memory whatever its lines are like:
//   lines in the document   kMaxLines       the oldest lines go first
//   characters in it        kMaxCharacters  (its characterCount) the oldest lines go first
//   characters of one line  kMaxLineCharacters  the line is shown cut, "… (+N caracteres)"
//                                           at its end saying how many were left out
//   queued text             the same two    lines the document could not keep are dropped
// The document keeps no undo history. A line left out or cut is so only here: the bursts kept
// for a redraw and the spooled bytes are whole. Release() and Replace() give the freed memory
// back to the system.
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
  // 8 million characters are 100,000 lines of 80; lines of a 2 KB read fill it at 3,900.
  static constexpr int kMaxCharacters = 8000000;
  // Room for a whole 64 KB burst of text; the controls and stamped views of one may be cut.
  static constexpr qsizetype kMaxLineCharacters = 64 * 1024;
  // Layout time one event-loop round may spend on queued text, and how much text goes in
  // between two looks at the clock.
  static constexpr int kFlushBudgetMs = 10;
  // After a flush that had to leave text queued, the loop's time until the next one.
  static constexpr int kFlushPauseMs = 15;
  static constexpr qsizetype kFlushChunk = 16 * 1024;

  explicit MemoAppender(QPlainTextEdit* memo, QObject* parent = nullptr);

  // Queues `text` (line ends as '\n') followed by a line end: it reaches the widget with the
  // next flush, in the next event-loop round unless a flood is being worked off.
  void AppendLine(const QString& text);
  // Inserts everything queued now.
  void Flush();
  // Makes `text` (line ends as '\n', each line ended, at most kMaxLines lines) the whole of the
  // memo in one go, in place of what it shows and of what is queued: for a caller that redraws
  // everything from what it keeps, so a queued line is neither lost nor shown twice. The caller
  // cuts long lines (long_line_cut, at kMaxLineCharacters): a cut line is longer than the cap
  // by its mark and is not cut again here. The oldest lines beyond kMaxCharacters go.
  void Replace(const QString& text);
  // The port closed: once the queue has drained, the memory a flood used goes back to the
  // system (the lines shown stay).
  void Release();
  bool HasPending() const { return from_ < pending_.size(); }

  // The memo's lines: its text split at line ends, without the empty line the caret waits on.
  static QStringList Lines(const QPlainTextEdit* memo);

 private:
  void OnFlushTimer();
  // Inserts queued text until none is left or `budgetMs` has passed (-1: no limit).
  void Insert(int budgetMs);
  // Keeps only the newest queued lines that fit in the document's bounds.
  void DropLinesTheMemoCouldNotKeep();
  // Removes the document's oldest lines beyond kMaxCharacters.
  void KeepWithinCharacters();

  QPlainTextEdit* memo_;
  QString pending_;  // queued text from from_ on; what is before it is inserted already
  qsizetype from_ = 0;
  qsizetype pendingLineEnds_ = 0;  // '\n' in pending_ from from_ on
  bool documentEndsLine_ = true;   // the last character inserted was a line end
  bool releaseWhenDrained_ = false;
  QTimer flushTimer_;
};
