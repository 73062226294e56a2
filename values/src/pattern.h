// The pattern convention's expressions: RE2, whose matching takes time linear in the text and
// a bounded stack whatever the pattern, so a pattern typed at the console cannot stall the
// reading of a line (a backtracking engine can take exponential time on one).
#pragma once

#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace values::detail {

struct CompiledPattern {
  std::unique_ptr<RE2> re;
  std::vector<std::string> names;  // each group's: its name, or its number from "1"
};

// `pattern` compiled, or no `re` with the reason in *error (RE2's own where it refused it).
// "(?<name>…)" is taken as RE2's "(?P<name>…)". A pattern with no capture group is refused
// (its groups are the values), and so is one where two groups would give the same name.
CompiledPattern CompilePattern(std::string_view pattern, std::string* error);

// `pattern` with each "(?<name>" outside a character class and a \Q…\E quote written
// "(?P<name>", the spelling this RE2 knows; lookbehinds "(?<=" and "(?<!" are left as they
// are, for RE2 to refuse.
std::string WithRe2GroupNames(std::string_view pattern);

}  // namespace values::detail
