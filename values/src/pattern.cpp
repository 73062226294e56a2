/*
 * Compiles a pattern with RE2 and works out one name per capture group. The text is first
 * rewritten by a single left-to-right scan that copies everything unchanged except the opening of
 * a named group, and steps over escapes, quotes and character classes so that a "(?<" inside them
 * stays as it is. On failure the result has no re and the reason is in *error, so callers must
 * test re.
 */
#include "pattern.h"

#include <algorithm>
#include <cctype>

namespace values::detail {

namespace {

// Enough for any pattern a person types; RE2 refuses larger programs with its own reason.
constexpr std::int64_t kMaxPatternMemory = 8 << 20;

bool StartsGroupName(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

}  // namespace

std::string WithRe2GroupNames(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 8);
  bool inClass = false;
  std::size_t i = 0;
  auto copy = [&](std::size_t n) {
    n = std::min(n, pattern.size() - i);
    out.append(pattern.substr(i, n));
    i += n;
  };
  while (i < pattern.size()) {
    const std::string_view rest = pattern.substr(i);
    if (rest.starts_with("\\Q")) {
      const std::size_t end = rest.find("\\E", 2);
      copy(end == std::string_view::npos ? rest.size() : end + 2);
    } else if (rest.front() == '\\') {
      // An escape goes as a pair, so "\[" or "\(" cannot open anything.
      copy(2);
    } else if (inClass) {
      // A "[:alpha:]" is copied whole, or its ']' would end the class too early.
      if (rest.starts_with("[:")) {
        const std::size_t end = rest.find(":]", 2);
        copy(end == std::string_view::npos ? 1 : end + 2);
      } else {
        inClass = rest.front() != ']';
        copy(1);
      }
    } else if (rest.front() == '[') {
      inClass = true;
      copy(1);
      if (i < pattern.size() && pattern[i] == '^') copy(1);
      if (i < pattern.size() && pattern[i] == ']') copy(1);  // a ']' first is one of the class
    } else if (rest.starts_with("(?<") && rest.size() > 3 && StartsGroupName(rest[3])) {
      out.append("(?P<");
      // Only the opening is replaced; the name itself follows through the plain copy below.
      i += 3;
    } else {
      copy(1);
    }
  }
  return out;
}

CompiledPattern CompilePattern(std::string_view pattern, std::string* error) {
  RE2::Options options;
  options.set_log_errors(false);  // the reason goes back to the caller, not to stderr
  options.set_max_mem(kMaxPatternMemory);
  const std::string translated = WithRe2GroupNames(pattern);
  auto re = std::make_unique<RE2>(translated, options);
  if (!re->ok()) {
    *error = "the pattern does not compile: " + re->error();
    return {};
  }
  const int groups = re->NumberOfCapturingGroups();
  if (groups == 0) {
    *error = "the pattern has no capture group: its groups are the values";
    return {};
  }
  std::vector<std::string> names(groups);
  for (int i = 0; i < groups; ++i) names[i] = std::to_string(i + 1);
  // Group numbers start at 1, so group 1 fills names[0]. Unnamed groups keep their number.
  for (const auto& [index, name] : re->CapturingGroupNames()) names[index - 1] = name;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A name can clash with a number: an unnamed first group is "1", and so is a second group
    // named 1.
    if (std::find(names.begin(), names.begin() + i, names[i]) != names.begin() + i) {
      *error = "the pattern names two groups \"" + names[i] + "\"";
      return {};
    }
  }
  return {std::move(re), std::move(names)};
}

}  // namespace values::detail
