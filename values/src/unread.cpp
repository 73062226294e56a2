/*
 * Turns each kind of unread input into a short phrase for people, and adds up the per-kind counts
 * into one number of faults.
 */
#include <values/unread.h>

namespace values {

// The views point at string literals, so they stay valid for the whole run. With no default label,
// a compiler that checks enum switches can report a kind added without a phrase.
std::string_view UnreadName(Unread kind) {
  switch (kind) {
    case Unread::kBadCheck:
      return "bad check";
    case Unread::kCut:
      return "cut";
    case Unread::kUnended:
      return "unended";
    case Unread::kOutside:
      return "outside frame";
    case Unread::kMalformed:
      return "malformed number";
    case Unread::kNotFinite:
      return "not finite";
    case Unread::kOutOfRange:
      return "out of range";
    case Unread::kEmptyField:
      return "empty field";
    case Unread::kMissingField:
      return "missing field";
    case Unread::kTooManySeries:
      return "too many series";
    case Unread::kLongLine:
      return "line too long";
    case Unread::kNoMatch:
      return "no match";
    case Unread::kNotSentence:
      return "not a sentence";
    case Unread::kNotChosen:
      return "sentence not chosen";
    case Unread::kNoPoll:
      return "no poll";
    case Unread::kNotThePoll:
      return "not the poll's reply";
    case Unread::kOtherFunction:
      return "other function";
    case Unread::kException:
      return "exception reply";
    case Unread::kBadReply:
      return "bad reply";
    case Unread::kLeftoverRegister:
      return "leftover register";
  }
  // Reached only by a value that matches no case, such as a number cast to Unread.
  return "unknown";
}

// Sums on each call and changes nothing: 2 bad checks, 1 cut and 5 sentences not chosen give 3.
std::uint64_t Counts::Faults() const {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < kUnreadKinds; ++i) {
    // The index is the enumerator's value, so the kinds must stay numbered from 0 and below
    // kUnreadKinds to be counted.
    if (static_cast<Unread>(i) != Unread::kNotChosen) total += counts_[i];
  }
  return total;
}

}  // namespace values
