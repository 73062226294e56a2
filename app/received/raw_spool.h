// The received bytes, exactly as they came, kept on disk for "Salvar bytes brutos…".
//
// Bytes go to temporary files (removed when the spool goes or is cleared), so a long session
// costs no memory. A flood must not fill the disk either: the spool is at most two segments,
// and when the newer one reaches the segment size the older is deleted and a new one begun,
// always between two bursts. What is held is then still exact: every byte received from some
// burst on, and Dropped() counts the bytes before it that are gone.
//
// A failure to create or write a file is remembered, not thrown: from then on the spool no
// longer holds every byte, CopyTo says so, and Clear() starts afresh.
//
// Thread rules: user-interface thread only.
#pragma once

#include <QString>
#include <QTemporaryFile>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "received/save_file.h"

class RawSpool {
 public:
  static constexpr qint64 kSegmentBytes = qint64{256} << 20;

  explicit RawSpool(qint64 segmentBytes = kSegmentBytes);

  void Append(const std::uint8_t* bytes, std::size_t count);
  // Forgets everything held (and a failure).
  void Clear();

  // Bytes held, and bytes received since the last Clear that are no longer held.
  qint64 Held() const { return heldBytes_; }
  qint64 Dropped() const { return droppedBytes_; }
  // Why the spool stopped holding every byte; empty while it holds them.
  const QString& Failure() const { return failure_; }

  // Hands every byte held to `out`, oldest first. Throws Exception (its text in Portuguese)
  // when the spool has failed or cannot be read back.
  void CopyTo(const save_file::Sink& out);

 private:
  void Fail(const QString& why);
  bool StartSegment();

  qint64 segmentBytes_;
  std::unique_ptr<QTemporaryFile> older_;
  std::unique_ptr<QTemporaryFile> current_;
  qint64 heldBytes_ = 0;
  qint64 droppedBytes_ = 0;
  QString failure_;
};
