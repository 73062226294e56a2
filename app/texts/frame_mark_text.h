// The mark a frame that failed its check or its framing carries after its text, in every
// view of the text area.
//
// Thread rules: pure; any thread.
#pragma once

#include <frames/framer.h>

#include <string_view>

namespace frame_mark_text {

// "  [verificação inválida]", "  [cortado]", ...; "" for a good frame or one with no check.
std::string_view MarkOf(frames::Verdict verdict);

}  // namespace frame_mark_text
