/*
 * Turns the console option's text into a Choice and checks that a Choice can be used. ParseChoice
 * splits the text at its first colon, hands the rest to the parser of that convention, and passes
 * the result through ChoiceError, so parsed and hand-made choices meet the same final check. The
 * parsers report errors of spelling; a field chosen twice or a pattern that does not compile is
 * found only by ChoiceError.
 */
#include <values/choice.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "pattern.h"

namespace values {

namespace {

constexpr std::string_view kConventions =
    "plotter, nmea:FIELDS, modbus:TYPE[@FIRST] or pattern:REGEX";
constexpr unsigned kMaxNmeaField = 99;  // a sentence is at most 82 characters

// ParseModbus searches this list by RegisterTypeName, so a new type must be added both here and in
// that switch before it can be chosen.
constexpr RegisterType kRegisterTypes[] = {
    RegisterType::kU16,        RegisterType::kI16,        RegisterType::kU32,
    RegisterType::kI32,        RegisterType::kF32,        RegisterType::kU32Swapped,
    RegisterType::kI32Swapped, RegisterType::kF32Swapped,
};

// Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "\"" + std::string(...).
std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted.append(text);
  quoted += '"';
  return quoted;
}

// A decimal number made of digits only, at most `max`.
std::optional<unsigned> Decimal(std::string_view text, unsigned max) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for unsigned comes back as an error from from_chars and is refused, not
  // wrapped. Leading zeros pass: "007" gives 7.
  if (error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

bool IsSentenceName(std::string_view name) {
  return (name.size() == 3 || name.size() == 5) &&
         std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

bool ParseNmeaFields(std::string_view list, Choice* choice, std::string* error) {
  if (list.empty()) {
    *error = "nmea needs its fields, e.g. nmea:GGA:9,RMC:7";
    return false;
  }
  // Each turn takes the item before the next comma: "GGA:9,RMC:7" gives GGA:9, then RMC:7. A
  // trailing comma leaves an empty last item, which has no colon and is refused.
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
      *error = "nmea field " + Quoted(item) + " is not SENTENCE:N, e.g. GGA:9";
      return false;
    }
    std::string sentence(item.substr(0, colon));
    // Lets "gga:9" be typed for GGA:9. ChoiceError does no such folding, so a Choice made by hand
    // must already be in upper case. The lambda takes unsigned char because toupper is undefined
    // for negative values.
    std::transform(sentence.begin(), sentence.end(), sentence.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const auto field = Decimal(item.substr(colon + 1), kMaxNmeaField);
    // Decimal caps the number at 99 but lets 0 through, so zero is tested here.
    if (!IsSentenceName(sentence) || !field || *field == 0) {
      *error = "nmea field " + Quoted(item) +
               " is not SENTENCE:N (a sentence of 3 letters, or 5 with its talker; N 1-99)";
      return false;
    }
    choice->nmeaFields.push_back({std::move(sentence), *field});
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

bool ParseModbus(std::string_view text, Choice* choice, std::string* error) {
  const std::size_t at = text.find('@');
  const std::string_view type = text.substr(0, at);
  const auto known = std::find_if(std::begin(kRegisterTypes), std::end(kRegisterTypes),
                                  [&](RegisterType t) { return RegisterTypeName(t) == type; });
  if (known == std::end(kRegisterTypes)) {
    *error = "modbus type " + Quoted(type) + " is none of u16 i16 u32 i32 f32 u32sw i32sw f32sw";
    return false;
  }
  choice->registerType = *known;
  // Without "@" firstRegister stays empty, which differs from "@0", where it holds address 0. A
  // bare "@" is refused below, since Decimal takes no empty text.
  if (at == std::string_view::npos) return true;
  const auto first = Decimal(text.substr(at + 1), 65535);
  if (!first) {
    *error = "modbus first register " + Quoted(text.substr(at + 1)) + " is not 0-65535";
    return false;
  }
  choice->firstRegister = static_cast<std::uint16_t>(*first);
  return true;
}

}  // namespace

std::string_view RegisterTypeName(RegisterType type) {
  switch (type) {
    case RegisterType::kU16:
      return "u16";
    case RegisterType::kI16:
      return "i16";
    case RegisterType::kU32:
      return "u32";
    case RegisterType::kI32:
      return "i32";
    case RegisterType::kF32:
      return "f32";
    case RegisterType::kU32Swapped:
      return "u32sw";
    case RegisterType::kI32Swapped:
      return "i32sw";
    case RegisterType::kF32Swapped:
      return "f32sw";
  }
  // Reached by a value outside the enumerators; ChoiceError takes the empty name as the sign of an
  // unknown type.
  return "";
}

std::string ChoiceError(const Choice& choice) {
  switch (choice.convention) {
    case Convention::kPlotter:
      return "";
    case Convention::kNmea: {
      if (choice.nmeaFields.empty()) return "nmea needs its fields, e.g. nmea:GGA:9,RMC:7";
      for (std::size_t i = 0; i < choice.nmeaFields.size(); ++i) {
        const NmeaField& f = choice.nmeaFields[i];
        const std::string name = f.sentence + ":" + std::to_string(f.field);
        if (!IsSentenceName(f.sentence) || f.field == 0 || f.field > kMaxNmeaField) {
          return "nmea field " + Quoted(name) +
                 " is not SENTENCE:N (a sentence of 3 letters, or 5 with its talker; N 1-99)";
        }
        // Searches only the entries before i, so a field cannot match itself; reaching the end of
        // that range means no duplicate. The sentence is compared as text, so GGA:9 and GPGGA:9
        // count as different fields.
        if (std::find(choice.nmeaFields.begin(), choice.nmeaFields.begin() + i, f) !=
            choice.nmeaFields.begin() + i) {
          return "nmea field " + Quoted(name) + " is chosen twice";
        }
      }
      return "";
    }
    case Convention::kModbus:
      if (RegisterTypeName(choice.registerType).empty()) return "unknown modbus type";
      return "";
    case Convention::kPattern: {
      std::string error;
      // The compiled expression serves only as a test here and is dropped; the Choice keeps the
      // pattern's text.
      if (!detail::CompilePattern(choice.pattern, &error).re) return error;
      return "";
    }
  }
  return "unknown convention";
}

bool ParseChoice(std::string_view text, Choice* choice, std::string* error) {
  *choice = Choice();
  // Only the first colon splits, so a pattern may hold more of them: "pattern:(?:a)(b)" leaves
  // "(?:a)(b)" as the rest.
  const std::size_t colon = text.find(':');
  const std::string_view head = text.substr(0, colon);
  const std::string_view rest =
      colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  bool parsed = false;
  if (head == "plotter") {
    choice->convention = Convention::kPlotter;
    // Tests the colon and not the rest, so "plotter:" with nothing after it is refused too.
    parsed = colon == std::string_view::npos;
    if (!parsed) *error = "plotter takes nothing after it";
  } else if (head == "nmea") {
    choice->convention = Convention::kNmea;
    parsed = ParseNmeaFields(rest, choice, error);
  } else if (head == "modbus") {
    choice->convention = Convention::kModbus;
    parsed = ParseModbus(rest, choice, error);
  } else if (head == "pattern") {
    choice->convention = Convention::kPattern;
    choice->pattern = std::string(rest);
    parsed = !rest.empty();
    if (!parsed) *error = "pattern needs a regular expression, e.g. pattern:T=(\\d+)";
  } else {
    *error =
        "unknown convention " + Quoted(head) + ": the choices are " + std::string(kConventions);
  }
  // Returns before ChoiceError's result would overwrite the parser's more exact message.
  if (!parsed) return false;
  *error = ChoiceError(*choice);
  // An empty reason means success, so *error is cleared whenever this returns true.
  return error->empty();
}

}  // namespace values
