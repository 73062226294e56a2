#include "memo_appender.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

MemoAppender::MemoAppender(QPlainTextEdit* memo, QObject* parent) : QObject(parent), memo_(memo) {
  // One block more than the bound: the last one is the empty line after the newest text.
  memo_->setMaximumBlockCount(kMaxLines + 1);
  memo_->document()->setUndoRedoEnabled(false);
  flushTimer_.setSingleShot(true);
  flushTimer_.setInterval(0);
  connect(&flushTimer_, &QTimer::timeout, this, &MemoAppender::Flush);
}

void MemoAppender::AppendLine(const QString& text) {
  pending_ += text;
  pending_ += u'\n';
  if (!flushTimer_.isActive()) flushTimer_.start();
}

void MemoAppender::Flush() {
  flushTimer_.stop();
  if (pending_.isEmpty()) return;
  QScrollBar* bar = memo_->verticalScrollBar();
  const bool following = bar->value() >= bar->maximum();
  QTextCursor end(memo_->document());
  end.movePosition(QTextCursor::End);
  end.insertText(pending_);
  pending_.clear();
  if (following) bar->setValue(bar->maximum());
  memo_->viewport()->update();
}

QStringList MemoAppender::Lines(const QPlainTextEdit* memo) {
  // The raw text keeps every character as received (toPlainText would turn U+00A0 into a
  // blank); blocks are separated by U+2029.
  QStringList lines = memo->document()->toRawText().split(QChar::ParagraphSeparator);
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}
