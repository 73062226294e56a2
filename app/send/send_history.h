// The send line's history: the lines sent, newest last, walked with Up and Down as a shell
// does, and remembered between runs in the program's settings (QSettings).
//
// Each line is kept with its mode, line end and check, so that it comes back as it went; lines
// remembered before the line end and check were kept come back with the mode alone. A line sent
// twice in a row is kept once; past kCapacity the oldest go. Walking down past the newest gives
// back the line that was being typed when the walk began.
//
// Thread rules: user-interface thread only.
#pragma once

#include <QList>
#include <QString>

#include "send/send_line_parser.h"
#include "send/stored_message.h"

class SendHistory {
 public:
  static constexpr qsizetype kCapacity = 100;

  using Entry = send_line::StoredMessage;

  // Reads the remembered lines.
  SendHistory();

  // A line was sent: kept (and remembered) unless it repeats the newest; the walk starts over.
  void Add(const send_line::Message& sent);
  // One step older (Up) or newer (Down) than the line shown; `current` is what the send line
  // holds now, kept when the walk leaves it. Nothing when there is no further line.
  bool Older(const send_line::Message& current, Entry* shown);
  bool Newer(Entry* shown);

  const QList<Entry>& Entries() const { return entries_; }

 private:
  void Store() const;

  QList<Entry> entries_;
  qsizetype at_ = 0;  // the entry shown; entries_.size() is the line being typed
  Entry draft_;
};
