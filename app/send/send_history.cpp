/*
 * Holds the sent lines oldest first, with a cursor for the walk and a copy in QSettings. Add puts
 * the cursor past the newest entry; Older and Newer only move it and fill the caller's entry.
 */
#include "send/send_history.h"

#include <QSettings>

#include "received/view_settings.h"

namespace {

const char* const kHistoryKey = "sendline/history";

QSettings Settings() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, view_settings::kOrganization,
                   view_settings::kApplication);
}

}  // namespace

SendHistory::SendHistory() {
  QSettings settings = Settings();
  const int size = settings.beginReadArray(kHistoryKey);
  for (int i = 0; i < size; ++i) {
    settings.setArrayIndex(i);
    const Entry entry = send_line::ReadMessage(settings);
    if (entries_.isEmpty() || entries_.last() != entry) entries_.append(entry);
  }
  settings.endArray();
  if (entries_.size() > kCapacity) entries_.remove(0, entries_.size() - kCapacity);
  at_ = entries_.size();
}

void SendHistory::Add(const send_line::Message& sent) {
  const Entry entry = send_line::Stored(sent);
  if (entries_.isEmpty() || entries_.last() != entry) {
    entries_.append(entry);
    if (entries_.size() > kCapacity) entries_.removeFirst();
    Store();
  }
  at_ = entries_.size();
  draft_ = Entry();
}

bool SendHistory::Older(const send_line::Message& current, Entry* shown) {
  if (at_ == 0) return false;
  // Only the step off the typed line saves the draft: with three entries, at_ goes from 3 to 2
  // here, and later steps leave the draft alone.
  if (at_ == entries_.size()) draft_ = send_line::Stored(current);
  *shown = entries_[--at_];
  return true;
}

bool SendHistory::Newer(Entry* shown) {
  if (at_ >= entries_.size()) return false;
  ++at_;
  *shown = at_ == entries_.size() ? draft_ : entries_[at_];
  return true;
}

void SendHistory::Store() const {
  QSettings settings = Settings();
  // Clears the old array first, so that no key of an earlier entry outlives the rewrite.
  settings.remove(kHistoryKey);
  settings.beginWriteArray(kHistoryKey, static_cast<int>(entries_.size()));
  for (qsizetype i = 0; i < entries_.size(); ++i) {
    settings.setArrayIndex(static_cast<int>(i));
    send_line::WriteMessage(settings, entries_[i]);
  }
  settings.endArray();
}
