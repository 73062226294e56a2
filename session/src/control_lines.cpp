/*
 * Names the control lines and sorts a system error code into the refusal a session's record
 * carries.
 */
#include <session/control_lines.h>

namespace session {

std::string_view ControlLineName(ControlLine line) {
  switch (line) {
    case ControlLine::kDtr:
      return "DTR";
    case ControlLine::kRts:
      return "RTS";
    case ControlLine::kBreak:
      return "break";
  }
  return "?";
}

ControlRefusal ControlRefusalOf(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return ControlRefusal::kNone;
    case ERROR_NOT_SUPPORTED:
      return ControlRefusal::kNotSupported;
    case ERROR_TIMEOUT:
      return ControlRefusal::kUnanswered;
    // A code without a case here is still told apart by the record's controlError, which keeps it.
    default:
      return ControlRefusal::kFailed;
  }
}

}  // namespace session
