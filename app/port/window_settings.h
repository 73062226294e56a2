// The window's choices that outlive the program: the last port, speed and line choice that
// opened, and "Reconectar automaticamente". Settings stored before the line choice was kept
// read with the default choice (8N1, no flow). Kept beside the text area's choices
// (view_settings.h); a value that is missing or corrupt reads as none.
//
// Thread rules: user-interface thread only.
#pragma once

#include <QString>
#include <optional>

#include "port/line_choice.h"

namespace window_settings {

struct LastLine {
  QString port;
  QString speed;  // as the speed box held it
  LineChoice choice{};
};

std::optional<LastLine> LoadLastLine();
void StoreLastLine(const LastLine& line);

bool LoadReconnect();
void StoreReconnect(bool on);

}  // namespace window_settings
