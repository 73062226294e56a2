/*
 * Turns framed bytes into readings through the one reader its choice calls for, and counts what
 * gave no value. Feed drops a frame with a bad verdict, hands whole frames to a reader that takes
 * them, and sends text through ReadText, which cuts it into lines. Under silence framing a line
 * can run over several bursts, so the splitter holds its tail between calls, and Flush must follow
 * the last Feed for that tail to be counted.
 */
#include <values/extractor.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "line_splitter.h"
#include "reader.h"

namespace values {

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;

std::unique_ptr<detail::Reader> MakeReader(const Choice& choice) {
  switch (choice.convention) {
    case Convention::kPlotter:
      return detail::MakePlotterReader();
    case Convention::kNmea:
      return detail::MakeNmeaReader(choice);
    case Convention::kModbus:
      return detail::MakeModbusReader(choice);
    case Convention::kPattern:
      return detail::MakePatternReader(choice);
  }
  throw std::invalid_argument("unknown convention");
}

std::optional<Unread> UnreadVerdict(frames::Verdict verdict) {
  switch (verdict) {
    case frames::Verdict::kNone:
    case frames::Verdict::kGood:
      return std::nullopt;
    case frames::Verdict::kBadCheck:
      return Unread::kBadCheck;
    case frames::Verdict::kCut:
      return Unread::kCut;
    case frames::Verdict::kUnended:
      return Unread::kUnended;
    case frames::Verdict::kOutside:
      return Unread::kOutside;
  }
  return Unread::kBadCheck;  // a verdict this reader does not know is no good one
}

}  // namespace

Extractor::Extractor(const Choice& choice, const Options& options) : options_(options) {
  if (const std::string error = ChoiceError(choice); !error.empty()) {
    throw std::invalid_argument(error);
  }
  if (options.maxLineLength == 0) throw std::invalid_argument("the longest line must be 1 or more");
  reader_ = MakeReader(choice);
  if (reader_->ReadsLines() && options.framing == frames::Mode::kSilence) {
    splitter_ = std::make_unique<detail::LineSplitter>(options.maxLineLength);
  }
}

Extractor::~Extractor() = default;
Extractor::Extractor(Extractor&&) noexcept = default;
Extractor& Extractor::operator=(Extractor&&) noexcept = default;

void Extractor::Feed(const std::uint8_t* bytes, std::size_t size, frames::Verdict verdict,
                     frames::Time time, Readings& out) {
  if (const auto unread = UnreadVerdict(verdict)) {
    counts_.Add(*unread);
    const bool lineFraming =
        options_.framing == frames::Mode::kLine || options_.framing == frames::Mode::kNmea;
    // The rest of this line may open the next frame, so ReadText is told to skip to a line end
    // first; otherwise half a number could pass for a whole one.
    if (reader_->ReadsLines() && lineFraming &&
        (verdict == frames::Verdict::kCut || verdict == frames::Verdict::kUnended)) {
      inBrokenLine_ = true;
    }
    return;
  }
  // ReadText looks at the first byte, so no empty frame may reach it.
  if (size == 0) return;
  if (reader_->ReadsLines()) {
    ReadText(bytes, size, time, out);
  } else {
    reader_->Frame(bytes, size, time, out, counts_);
  }
}

void Extractor::ReadText(const std::uint8_t* bytes, std::size_t size, frames::Time time,
                         Readings& out) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  auto line = [&](std::string_view piece) {
    // CR LF counts as two line ends: "1\r\n2" gives "1", an empty piece and "2", and the empty one
    // is dropped here because Line is never given one.
    if (!piece.empty()) reader_->Line(piece, time, out, counts_);
  };
  if (splitter_) {
    splitter_->Feed(text, counts_, line);
    return;
  }
  if (options_.framing == frames::Mode::kStx) {
    if (text.front() == kStx) text.remove_prefix(1);
    // With no ETX, find gives npos and the whole text stays.
    text = text.substr(0, text.find(kEtx));
  }
  if (inBrokenLine_) {
    const std::size_t end = detail::FindLineEnd(text);
    // The flag stays set, so the skipping goes on through later frames until one holds a line end.
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
    inBrokenLine_ = false;
  }
  // The framer has ended the frame: its last piece is a line even without a line end.
  while (!text.empty()) {
    const std::size_t end = detail::FindLineEnd(text);
    line(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

void Extractor::Sent(const std::uint8_t* bytes, std::size_t size) {
  reader_->Sent(bytes, size);
}

void Extractor::Flush() {
  if (splitter_ && splitter_->Flush()) counts_.Add(Unread::kUnended);
}

}  // namespace values
