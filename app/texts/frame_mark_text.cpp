/*
 * Maps a frame's verdict to a string literal, so the returned view stays valid for the whole run;
 * a mark brings its own two leading spaces.
 */
#include "texts/frame_mark_text.h"

namespace frame_mark_text {

std::string_view MarkOf(frames::Verdict verdict) {
  switch (verdict) {
    case frames::Verdict::kBadCheck:
      return "  [verificação inválida]";
    case frames::Verdict::kCut:
      return "  [cortado]";
    case frames::Verdict::kUnended:
      return "  [incompleto]";
    case frames::Verdict::kOutside:
      return "  [fora de quadro]";
    // Listed without a default, so compiler switch warnings can point out a verdict added later.
    case frames::Verdict::kNone:
    case frames::Verdict::kGood:
      break;
  }
  return "";
}

}  // namespace frame_mark_text
