// The text area's choices that outlive the program: the view, the text views' encoding and
// whether bursts are stamped, how received bytes are framed and, for lines, their line end,
// and the text's size.
// They live in the platform's usual settings place (QSettings: ~/.config/<organisation>/
// <application>.conf on Linux). A value that is missing, unknown or corrupt reads as the
// default.
//
// Thread rules: user-interface thread only.
#pragma once

#include <frames/framer.h>
#include <views/byte_views.h>

namespace view_settings {

// The program's names for its settings (main() gives them to the application too).
inline constexpr char kOrganization[] = "comunicacao";
inline constexpr char kApplication[] = "comunicacao";

struct Choices {
  views::View view = views::View::kText;
  bool stamped = false;
  views::Encoding encoding = views::Encoding::kWindows1252;
  frames::Mode frame = frames::Mode::kSilence;
  frames::LineEnd lineEnd = frames::LineEnd::kCrLf;
  // Steps from the window's font size (text_size.h); the reader bounds them to its font.
  int textSize = 0;
  friend bool operator==(const Choices&, const Choices&) = default;
};

Choices Load();
void Store(const Choices& choices);

}  // namespace view_settings
