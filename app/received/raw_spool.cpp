/*
 * Writes received bytes to two rotating temporary files and reads them back in order. Append fills
 * the current segment and has StartSegment turn it into the older one when the next burst would
 * not fit; CopyTo reads the older before the current. Trouble in creating or writing a file goes
 * through Fail, whose non-empty text makes Append do nothing and CopyTo throw until Clear empties
 * it.
 */
#include "received/raw_spool.h"

#include <platform/vcl.h>

#include <QDir>
#include <QFile>
#include <vector>

namespace {

[[noreturn]] void Throw(const QString& text) {
  throw Exception(text.toStdString());
}

QString ReasonOf(const QFileDevice& file) {
  return file.error() == QFileDevice::ResourceError ? QStringLiteral("não há espaço no disco")
                                                    : file.errorString();
}

}  // namespace

RawSpool::RawSpool(qint64 segmentBytes) : segmentBytes_(segmentBytes) {}

bool RawSpool::StartSegment() {
  // Qt gives no temporary directory when TMPDIR names one that does not exist.
  QString directory = QDir::tempPath();
  if (directory.isEmpty()) directory = QStringLiteral("/tmp");
  auto file =
      std::make_unique<QTemporaryFile>(QDir(directory).filePath("comunicacao-bytes-XXXXXX"));
  if (!file->open()) {
    Fail(file->errorString());
    return false;
  }
  // The segment that becomes the older one is read back by name: its bytes must be on disk.
  if (current_ && !current_->flush()) {
    Fail(ReasonOf(*current_));
    return false;
  }
  // Counted before the move below, which destroys the oldest file object and so deletes its file.
  if (older_) droppedBytes_ += older_->size();
  older_ = std::move(current_);
  current_ = std::move(file);
  return true;
}

void RawSpool::Append(const std::uint8_t* bytes, std::size_t count) {
  if (!failure_.isEmpty() || count == 0) return;
  // The burst must fit whole: with segments of 10 bytes and 8 written, a burst of 2 still goes in,
  // while one of 3 begins a new segment.
  if (!current_ || current_->pos() + static_cast<qint64>(count) > segmentBytes_) {
    if (current_ && current_->pos() == 0) {
      // A burst alone over the segment size still goes into one segment.
    } else if (!StartSegment()) {
      return;
    }
  }
  if (current_->write(reinterpret_cast<const char*>(bytes), static_cast<qint64>(count)) !=
      static_cast<qint64>(count)) {
    Fail(ReasonOf(*current_));
    return;
  }
  heldBytes_ = current_->pos() + (older_ ? older_->size() : 0);
}

void RawSpool::Fail(const QString& why) {
  // An empty text means "no failure" to the other methods, so a missing reason gets words of its
  // own.
  failure_ = why.isEmpty() ? QStringLiteral("erro desconhecido") : why;
  older_.reset();
  current_.reset();
}

void RawSpool::Clear() {
  older_.reset();
  current_.reset();
  heldBytes_ = 0;
  droppedBytes_ = 0;
  failure_.clear();
}

void RawSpool::CopyTo(const save_file::Sink& out) {
  // The loop below reads through a second handle, which sees only what has left the write buffer;
  // the older segment was flushed in StartSegment.
  if (current_ && !current_->flush()) Fail(ReasonOf(*current_));
  if (!failure_.isEmpty())
    Throw(QStringLiteral("Os bytes recebidos não puderam ser guardados para salvar (%1); "
                         "use \"Limpar\" para recomeçar a guardá-los")
              .arg(failure_));
  std::vector<char> buffer(1 << 20);
  for (QTemporaryFile* segment : {older_.get(), current_.get()}) {
    if (!segment) continue;
    QFile in(segment->fileName());
    if (!in.open(QIODevice::ReadOnly))
      Throw(QStringLiteral("Não foi possível ler os bytes guardados (%1)").arg(in.errorString()));
    for (;;) {
      const qint64 n = in.read(buffer.data(), static_cast<qint64>(buffer.size()));
      if (n < 0)
        Throw(QStringLiteral("Não foi possível ler os bytes guardados (%1)").arg(in.errorString()));
      if (n == 0) break;
      out(buffer.data(), static_cast<std::size_t>(n));
    }
  }
}
