#include "received/frame_options.h"

#include <session/framing.h>

namespace frame_options {

std::uint32_t ReadIntervalFor(frames::Mode mode) {
  session::Framing framing;
  framing.mode = mode;
  return session::ReadIntervalFor(framing);
}

frames::Options For(frames::Mode mode, frames::LineEnd lineEnd, const LineFacts& line) {
  session::Framing framing;
  framing.mode = mode;
  framing.lineEnd = lineEnd;
  return session::FramerOptionsFor(framing, line.line, line.readIntervalMs);
}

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
    case frames::Verdict::kNone:
    case frames::Verdict::kGood:
      break;
  }
  return "";
}

}  // namespace frame_options
