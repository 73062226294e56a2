// Lines matched against a regular expression: each capture group is a value, named by its
// group name, or by its number ("1", "2", ...) when it has none.
#include <stdexcept>
#include <string>
#include <vector>

#include "number.h"
#include "pattern.h"
#include "reader.h"

namespace values::detail {

namespace {

class PatternReader final : public Reader {
 public:
  explicit PatternReader(const Choice& choice) {
    std::string error;
    CompiledPattern compiled = CompilePattern(choice.pattern, &error);
    if (!compiled.re) throw std::invalid_argument(error);
    re_ = std::move(compiled.re);
    names_ = std::move(compiled.names);
    matches_.resize(names_.size() + 1);
  }

  bool ReadsLines() const override { return true; }

  void Line(std::string_view line, frames::Time time, Readings& out, Counts& counts) override {
    const re2::StringPiece text(line.data(), line.size());
    if (!re_->Match(text, 0, text.size(), RE2::UNANCHORED, matches_.data(),
                    static_cast<int>(matches_.size()))) {
      counts.Add(Unread::kNoMatch);
      return;
    }
    for (std::size_t i = 0; i < names_.size(); ++i) {
      const re2::StringPiece& group = matches_[i + 1];  // null when the group took no part
      const Number number = ReadNumber(Trimmed(std::string_view(group.data(), group.size())));
      if (number.unread) {
        counts.Add(*number.unread);
        continue;
      }
      out.Add(names_[i], number.value, false);
    }
    out.Close(time);
  }

 private:
  std::unique_ptr<RE2> re_;
  std::vector<std::string> names_;
  std::vector<re2::StringPiece> matches_;  // [0] is the whole match
};

}  // namespace

std::unique_ptr<Reader> MakePatternReader(const Choice& choice) {
  return std::make_unique<PatternReader>(choice);
}

}  // namespace values::detail
