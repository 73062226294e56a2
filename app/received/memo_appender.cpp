#include "received/memo_appender.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "received/heap_release.h"
#include "received/long_line_cut.h"

MemoAppender::MemoAppender(QPlainTextEdit* memo, QObject* parent) : QObject(parent), memo_(memo) {
  // One block more than the bound: the last one is the empty line after the newest text.
  memo_->setMaximumBlockCount(kMaxLines + 1);
  memo_->document()->setUndoRedoEnabled(false);
  flushTimer_.setSingleShot(true);
  connect(&flushTimer_, &QTimer::timeout, this, &MemoAppender::OnFlushTimer);
}

void MemoAppender::AppendLine(const QString& text) {
  const QString shown = long_line_cut::Cut(text, kMaxLineCharacters);
  pending_ += shown;
  pending_ += u'\n';
  pendingLineEnds_ += shown.count(u'\n') + 1;
  // Trimming a quarter past a bound keeps its cost at a small multiple of the appending's.
  if (pendingLineEnds_ > kMaxLines + kMaxLines / 4 ||
      pending_.size() - from_ > kMaxCharacters + kMaxCharacters / 4)
    DropLinesTheMemoCouldNotKeep();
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
  QString shown = text;
  // The document's last, empty block takes one character of the bound.
  if (const qsizetype over = shown.size() - (kMaxCharacters - 1); over > 0) {
    const qsizetype lineEnd = shown.indexOf(u'\n', over - 1);
    shown.remove(0, lineEnd < 0 ? shown.size() : lineEnd + 1);
  }
  QScrollBar* bar = memo_->verticalScrollBar();
  const bool following = bar->value() >= bar->maximum();
  const int keptValue = bar->value();
  // One insert into an emptied document: setPlainText would also reset the document's
  // settings, and one insert lays the text out once.
  memo_->document()->clear();
  QTextCursor(memo_->document()).insertText(shown);
  documentEndsLine_ = true;
  bar->setValue(following ? bar->maximum() : keptValue);
  memo_->viewport()->update();
  // What the old text and its layout held.
  heap_release::ReturnFreeMemory();
}

void MemoAppender::Release() {
  releaseWhenDrained_ = true;
  if (!HasPending()) {
    releaseWhenDrained_ = false;
    heap_release::ReturnFreeMemory();
  }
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
  const bool unbounded = budgetMs < 0;
  // In one piece, then, but never more than the document keeps.
  if (unbounded && pending_.size() - from_ >= kMaxCharacters) DropLinesTheMemoCouldNotKeep();
  QTextCursor end(memo_->document());
  end.movePosition(QTextCursor::End);
  do {
    const qsizetype take =
        unbounded ? pending_.size() - from_ : std::min(kFlushChunk, pending_.size() - from_);
    const QString chunk = pending_.mid(from_, take);
    pendingLineEnds_ -= chunk.count(u'\n');
    from_ += take;
    end.insertText(chunk);
    documentEndsLine_ = chunk.endsWith(u'\n');
    KeepWithinCharacters();
  } while (HasPending() && (unbounded || clock.elapsed() < budgetMs));
  if (!HasPending()) {
    pending_.clear();
    from_ = 0;
    if (releaseWhenDrained_) {
      releaseWhenDrained_ = false;
      heap_release::ReturnFreeMemory();
    }
  } else if (from_ > pending_.size() / 2) {
    pending_.remove(0, from_);
    from_ = 0;
  }
  if (following) bar->setValue(bar->maximum());
  memo_->viewport()->update();
}

void MemoAppender::KeepWithinCharacters() {
  QTextDocument* document = memo_->document();
  const int over = document->characterCount() - kMaxCharacters;
  if (over <= 0) return;
  // Whole lines only: up to the first line start at or past `over`; the unended last line
  // stays whatever its length (it is at most a cut line long).
  QTextBlock block = document->findBlock(over);
  if (block.position() < over) block = block.next();
  if (!block.isValid()) block = document->lastBlock();
  QTextCursor oldest(document);
  oldest.setPosition(block.position(), QTextCursor::KeepAnchor);
  oldest.removeSelectedText();
}

void MemoAppender::DropLinesTheMemoCouldNotKeep() {
  // pending_ ends with a line end; keep the newest lines, at most kMaxLines of them and as many
  // characters as the document holds with its last, empty block.
  const QChar* text = pending_.constData();
  const qsizetype size = pending_.size();
  const qsizetype room = kMaxCharacters - 1;
  qsizetype keepFrom = size;
  qsizetype lines = 0;
  for (qsizetype at = size - 1; at > from_ && lines < kMaxLines; --at) {
    if (text[at - 1] != u'\n') continue;
    if (size - at > room) break;
    keepFrom = at;
    ++lines;
  }
  pending_.remove(0, keepFrom);
  from_ = 0;
  pendingLineEnds_ = lines;
  // The dropped text held the end of the line the document shows last, in part.
  if (!documentEndsLine_) {
    pending_.prepend(u'\n');
    ++pendingLineEnds_;
  }
}

QStringList MemoAppender::Lines(const QPlainTextEdit* memo) {
  // The raw text keeps every character as received (toPlainText would turn U+00A0 into a
  // blank); blocks are separated by U+2029.
  QStringList lines = memo->document()->toRawText().split(QChar::ParagraphSeparator);
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}
