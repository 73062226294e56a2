#include "memo_appender.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

MemoAppender::MemoAppender(QPlainTextEdit* memo, QObject* parent) : QObject(parent), memo_(memo) {
  // One block more than the bound: the last one is the empty line after the newest text.
  memo_->setMaximumBlockCount(kMaxLines + 1);
  memo_->document()->setUndoRedoEnabled(false);
  flushTimer_.setSingleShot(true);
  connect(&flushTimer_, &QTimer::timeout, this, &MemoAppender::OnFlushTimer);
}

void MemoAppender::AppendLine(const QString& text) {
  pending_ += text;
  pending_ += u'\n';
  pendingLineEnds_ += text.count(u'\n') + 1;
  // Trimming a quarter past the bound keeps its cost at a small multiple of the appending's.
  if (pendingLineEnds_ > kMaxLines + kMaxLines / 4) DropLinesTheMemoCouldNotKeep();
  if (!flushTimer_.isActive()) flushTimer_.start(0);
}

void MemoAppender::Flush() {
  flushTimer_.stop();
  Insert(-1);
}

void MemoAppender::Replace(const QString& text) {
  flushTimer_.stop();
  pending_.clear();
  from_ = 0;
  pendingLineEnds_ = 0;
  QScrollBar* bar = memo_->verticalScrollBar();
  const bool following = bar->value() >= bar->maximum();
  const int keptValue = bar->value();
  // One insert into an emptied document: setPlainText would also reset the document's
  // settings, and one insert lays the text out once.
  memo_->document()->clear();
  QTextCursor(memo_->document()).insertText(text);
  bar->setValue(following ? bar->maximum() : keptValue);
  memo_->viewport()->update();
}

void MemoAppender::OnFlushTimer() {
  Insert(kFlushBudgetMs);
  // A flood: the rest after a pause in which the loop paints and serves the message queue.
  if (HasPending()) flushTimer_.start(kFlushPauseMs);
}

void MemoAppender::Insert(int budgetMs) {
  if (!HasPending()) return;
  QElapsedTimer clock;
  clock.start();
  QScrollBar* bar = memo_->verticalScrollBar();
  const bool following = bar->value() >= bar->maximum();
  QTextCursor end(memo_->document());
  end.movePosition(QTextCursor::End);
  do {
    const qsizetype take =
        budgetMs < 0 ? pending_.size() - from_ : std::min(kFlushChunk, pending_.size() - from_);
    const QString chunk = pending_.mid(from_, take);
    pendingLineEnds_ -= chunk.count(u'\n');
    from_ += take;
    end.insertText(chunk);
  } while (HasPending() && clock.elapsed() < budgetMs);
  if (!HasPending()) {
    pending_.clear();
    from_ = 0;
  } else if (from_ > pending_.size() / 2) {
    pending_.remove(0, from_);
    from_ = 0;
  }
  if (following) bar->setValue(bar->maximum());
  memo_->viewport()->update();
}

void MemoAppender::DropLinesTheMemoCouldNotKeep() {
  // pending_ ends with a line end; keep the newest kMaxLines lines, from the line start that
  // follows the (kMaxLines+1)-th line end from the end.
  const QChar* text = pending_.constData();
  qsizetype at = pending_.size() - 1;
  for (qsizetype starts = 0; at > from_; --at) {
    if (text[at - 1] == u'\n' && ++starts == kMaxLines) break;
  }
  pending_.remove(0, at);
  from_ = 0;
  pendingLineEnds_ = kMaxLines;
}

QStringList MemoAppender::Lines(const QPlainTextEdit* memo) {
  // The raw text keeps every character as received (toPlainText would turn U+00A0 into a
  // blank); blocks are separated by U+2029.
  QStringList lines = memo->document()->toRawText().split(QChar::ParagraphSeparator);
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}
