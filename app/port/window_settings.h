// The window's choices that outlive the program: the last port and speed that opened, and
// "Reconectar automaticamente". Kept beside the text area's choices (view_settings.h); a value
// that is missing or corrupt reads as none.
//
// Thread rules: user-interface thread only.
#pragma once

#include <QString>
#include <optional>

namespace window_settings {

struct LastLine {
  QString port;
  QString speed;  // as the speed box held it
};

std::optional<LastLine> LoadLastLine();
void StoreLastLine(const LastLine& line);

bool LoadReconnect();
void StoreReconnect(bool on);

}  // namespace window_settings
