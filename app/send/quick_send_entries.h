// The quick-send buttons' entries: up to kMaxEntries named messages, in the buttons' order,
// remembered beside the window's other choices (QSettings, under "quicksend/entries"; each
// message's parts as stored_message.h words them). What was stored past the most, or with
// neither a name nor a text, is dropped on reading; a part missing or corrupt reads as its
// default (text, "nenhum", "nenhuma").
//
// Thread rules: user-interface thread only.
#pragma once

#include <QList>
#include <QString>

#include "send/send_line_parser.h"

namespace quick_send {

inline constexpr qsizetype kMaxEntries = 12;

struct Entry {
  QString name;
  send_line::Message message;
  friend bool operator==(const Entry&, const Entry&) = default;
};

QList<Entry> Load();
void Store(const QList<Entry>& entries);

}  // namespace quick_send
