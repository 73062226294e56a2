/*
 * Keeps the quick-send list as a QSettings array in the same settings that view_settings uses,
 * each element holding a name beside its message. Load and Store both stop at kMaxEntries, and
 * Store replaces the whole array.
 */
#include "send/quick_send_entries.h"

#include <QSettings>
#include <algorithm>

#include "received/view_settings.h"
#include "send/stored_message.h"

namespace quick_send {
namespace {

const char* const kEntriesKey = "quicksend/entries";
const char* const kNameKey = "name";

// QSettings cannot be copied; this works because the returned object is built directly in the
// caller's variable.
QSettings Settings() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, view_settings::kOrganization,
                   view_settings::kApplication);
}

}  // namespace

QList<Entry> Load() {
  QSettings settings = Settings();
  QList<Entry> entries;
  const int size = settings.beginReadArray(kEntriesKey);
  for (int i = 0; i < size && entries.size() < kMaxEntries; ++i) {
    settings.setArrayIndex(i);
    Entry entry{settings.value(kNameKey).toString(),
                send_line::Completed(send_line::ReadMessage(settings), send_line::Message())};
    // An element with neither name nor text is skipped and does not count towards the limit.
    if (entry.name.isEmpty() && entry.message.text.isEmpty()) continue;
    entries.append(entry);
  }
  settings.endArray();
  return entries;
}

void Store(const QList<Entry>& entries) {
  QSettings settings = Settings();
  // Clears the old array first: storing three entries over five would otherwise leave the last two
  // in the settings file.
  settings.remove(kEntriesKey);
  const qsizetype count = std::min(entries.size(), kMaxEntries);
  settings.beginWriteArray(kEntriesKey, static_cast<int>(count));
  for (qsizetype i = 0; i < count; ++i) {
    settings.setArrayIndex(static_cast<int>(i));
    settings.setValue(kNameKey, entries[i].name);
    send_line::WriteMessage(settings, send_line::Stored(entries[i].message));
  }
  settings.endArray();
}

}  // namespace quick_send
