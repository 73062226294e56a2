// Plotter lines: numbers separated by commas, spaces or tabs, or name:value / name=value pairs.
// A bare number is named by its column (from 1), or by the first line when that line held
// names only. A comma with nothing before it is an empty field and keeps its column; a comma
// that ends the line is a separator and nothing more.
#include <values/extractor.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "number.h"
#include "reader.h"

namespace values::detail {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

struct Field {
  std::string_view name;  // a pair's name
  std::string_view text;  // the number's text; empty for an empty field
  bool pair = false;
};

// The fields of `line`, into `fields`.
void SplitFields(std::string_view line, std::vector<Field>& fields) {
  fields.clear();
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto skipBlanks = [&] {
    while (i < n && IsBlank(line[i])) ++i;
  };
  // A word ends at a blank, a comma, and for a pair's name also at ':' or '='.
  auto word = [&](bool name) {
    const std::size_t start = i;
    while (i < n && !IsBlank(line[i]) && line[i] != ',' &&
           !(name && (line[i] == ':' || line[i] == '='))) {
      ++i;
    }
    return line.substr(start, i - start);
  };
  skipBlanks();
  while (i < n) {
    if (line[i] == ',') {
      fields.push_back({});
    } else {
      Field field;
      field.text = word(true);
      skipBlanks();
      if (i < n && (line[i] == ':' || line[i] == '=')) {
        ++i;
        skipBlanks();
        field.pair = true;
        field.name = field.text;
        field.text = word(false);
        skipBlanks();
      }
      fields.push_back(field);
      if (i == n || line[i] != ',') continue;
    }
    ++i;  // the comma
    skipBlanks();
  }
}

class PlotterReader final : public Reader {
 public:
  bool ReadsLines() const override { return true; }

  void Line(std::string_view line, frames::Time time, Readings& out, Counts& counts) override {
    SplitFields(line, fields_);
    if (fields_.empty()) return;
    const bool first = !seenLine_;
    seenLine_ = true;
    if (first && NamesOnly()) {
      for (const Field& f : fields_) columnNames_.emplace_back(f.text);
      return;
    }
    for (std::size_t column = 0; column < fields_.size(); ++column) {
      const Field& f = fields_[column];
      const Number number = ReadNumber(f.text);
      // A name that is a number is no name: "12:30" is a time, not 30 named "12".
      if (f.pair && (f.name.empty() || !ReadNumber(f.name).unread)) {
        counts.Add(Unread::kMalformed);
        continue;
      }
      if (number.unread) {
        counts.Add(*number.unread);
        continue;
      }
      const std::string_view name = f.pair ? f.name : ColumnName(column);
      if (!IsSeries(name)) {
        counts.Add(Unread::kTooManySeries);
        continue;
      }
      out.Add(name, number.value, false);
    }
    out.Close(time);
  }

 private:
  bool NamesOnly() const {
    return std::all_of(fields_.begin(), fields_.end(), [](const Field& f) {
      return !f.pair && !f.text.empty() && ReadNumber(f.text).unread == Unread::kMalformed;
    });
  }

  std::string_view ColumnName(std::size_t column) {
    if (column < columnNames_.size()) return columnNames_[column];
    const auto end = std::to_chars(number_, number_ + sizeof number_, column + 1).ptr;
    return std::string_view(number_, end - number_);
  }

  // True when `name` is a series already, or could become one.
  bool IsSeries(std::string_view name) {
    if (std::find(series_.begin(), series_.end(), name) != series_.end()) return true;
    if (series_.size() == kMaxSeries) return false;
    series_.emplace_back(name);
    return true;
  }

  bool seenLine_ = false;
  std::vector<std::string> columnNames_;
  std::vector<std::string> series_;
  std::vector<Field> fields_;
  char number_[24];
};

}  // namespace

std::unique_ptr<Reader> MakePlotterReader() {
  return std::make_unique<PlotterReader>();
}

}  // namespace values::detail
