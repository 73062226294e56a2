// NMEA 0183 sentences: the chosen fields of the chosen sentences, positions in degrees.
#include <frames/checks.h>

#include <optional>
#include <string>
#include <vector>

#include "number.h"
#include "position.h"
#include "reader.h"

namespace values::detail {

namespace {

struct Chosen {
  std::string sentence;  // "GGA" (any talker) or "GPGGA"
  unsigned field;
  std::string name;  // "GGA:9"
  std::optional<Axis> position;
};

// Three letters match the end of a five-letter address, so "GGA" takes both "GPGGA" and "GNGGA"; a
// longer choice must equal the address.
bool SentenceMatches(std::string_view chosen, std::string_view address) {
  if (chosen.size() == 3) return address.size() == 5 && address.substr(2) == chosen;
  return address == chosen;
}

class NmeaReader final : public Reader {
 public:
  explicit NmeaReader(const Choice& choice) {
    for (const NmeaField& f : choice.nmeaFields) {
      // The last three letters give the type with or without a talker, so the sentence must have
      // at least three.
      const std::string_view type = std::string_view(f.sentence).substr(f.sentence.size() - 3);
      chosen_.push_back({f.sentence, f.field, f.sentence + ":" + std::to_string(f.field),
                         PositionField(type, f.field)});
    }
  }

  bool ReadsLines() const override { return true; }

  void Line(std::string_view line, frames::Time time, Readings& out, Counts& counts) override {
    if (line.front() != '$' && line.front() != '!') {
      counts.Add(Unread::kNotSentence);
      return;
    }
    // The framer checks only under NMEA framing; a line framer passes any "*hh" through.
    if (frames::CheckNmeaSentence(line) == frames::NmeaCheck::kBad) {
      counts.Add(Unread::kBadCheck);
      return;
    }
    // Takes what lies between the first character and the '*'. With no '*' the count is huge and
    // substr stops at the end of the line.
    SplitFields(line.substr(1, line.find('*') - 1));
    if (fields_[0].empty()) {
      counts.Add(Unread::kNotSentence);
      return;
    }
    bool chosen = false;
    for (const Chosen& c : chosen_) {
      if (!SentenceMatches(c.sentence, fields_[0])) continue;
      chosen = true;
      // Field numbers are indexes, as the address is 0: "GPGGA,1,2" has fields 1 and 2, and asking
      // for 3 is a missing field. A field that is there but empty is left to the number readers.
      if (c.field >= fields_.size()) {
        counts.Add(Unread::kMissingField);
        continue;
      }
      // A position's hemisphere is in the field after it; when the sentence ends first, the empty
      // text makes ReadPosition refuse the angle.
      const std::string_view next = c.field + 1 < fields_.size() ? fields_[c.field + 1] : "";
      const Number number = c.position ? ReadPosition(fields_[c.field], next, *c.position)
                                       : ReadNumber(fields_[c.field]);
      if (number.unread) {
        counts.Add(*number.unread);
        continue;
      }
      out.Add(c.name, number.value, false);
    }
    if (!chosen) counts.Add(Unread::kNotChosen);
    out.Close(time);
  }

 private:
  // Empty fields are kept so that the numbering does not shift, and even an empty body gives one
  // field, so fields_[0] exists.
  void SplitFields(std::string_view body) {
    fields_.clear();
    while (true) {
      const std::size_t comma = body.find(',');
      fields_.push_back(body.substr(0, comma));
      if (comma == std::string_view::npos) return;
      body.remove_prefix(comma + 1);
    }
  }

  std::vector<Chosen> chosen_;
  // Views into the current line, valid only during Line.
  std::vector<std::string_view> fields_;  // [0] is the address field
};

}  // namespace

std::unique_ptr<Reader> MakeNmeaReader(const Choice& choice) {
  return std::make_unique<NmeaReader>(choice);
}

}  // namespace values::detail
