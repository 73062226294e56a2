/*
 * Runs a values::Extractor over a list of events and copies its readings, times and counts into
 * plain structs that a test can compare and print. It also supplies a locale with a decimal comma:
 * SetUp asks for it, localedef builds it in a temporary directory on the first request, and
 * LOCPATH is then pointed there so that setlocale can find it. The outcome is kept for the whole
 * process, and a failed build becomes a skipped test with the reason. LC_NUMERIC is process-wide,
 * so TearDown puts it back to "C".
 */
#include "values_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/files.h"

extern char** environ;

namespace values {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Counts. Kinds with a zero count are left out; when all are zero it prints {}.
void PrintTo(const Counts& counts, std::ostream* os) {
  *os << "{";
  const char* separator = "";
  for (std::size_t i = 0; i < kUnreadKinds; ++i) {
    const auto kind = static_cast<Unread>(i);
    if (counts[kind] == 0) continue;
    *os << separator << UnreadName(kind) << ": " << counts[kind];
    separator = ", ";
  }
  *os << "}";
}

}  // namespace values

namespace values_test {

namespace {

constexpr const char* kLocaleName = "decimal_comma";

// Only the category under test: what the locale does not define stays the C locale's.
constexpr const char* kLocaleSource =
    "LC_NUMERIC\n"
    "decimal_point \"<U002C>\"\n"
    "thousands_sep \"<U002E>\"\n"
    "grouping 3;3\n"
    "END LC_NUMERIC\n";

// posix_spawn does not search PATH, so the full path is worked out here. With "/usr/bin:/bin" the
// first colon is at 8, then start is 9 and the missing colon is capped to the size, 13; start
// becomes 14 and the loop ends.
std::string FindInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// Makes the locale under a temporary LOCPATH once; "" when it is there, else why not.
const std::string& MakeDecimalCommaLocale() {
  // Static, like the reason below, because LOCPATH goes on naming this directory after the call
  // returns.
  static test::TempDir dir;
  static const std::string reason = []() -> std::string {
    const std::string localedef = FindInPath("localedef");
    if (localedef.empty()) return "localedef is not installed: no decimal-comma locale to test in";
    const std::string source = dir.File("decimal_comma.src");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before localedef reads it.
    std::ofstream(source) << kLocaleSource;
    const std::string output = dir.File(kLocaleName);
    // -c: the categories left out are warnings, not errors.
    const char* argv[] = {"localedef", "-c", "-i", source.c_str(), output.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, localedef.c_str(), &actions, nullptr,
                                    const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return "localedef could not be started";
    int status = 0;
    waitpid(pid, &status, 0);
    // 1 is "made, with warnings".
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1 ||
        !std::filesystem::exists(output + "/LC_NUMERIC")) {
      return "localedef made no decimal-comma locale (status " + std::to_string(status) + ")";
    }
    setenv("LOCPATH", dir.Path().c_str(), 1);
    return "";
  }();
  return reason;
}

}  // namespace

std::string LocaleName(const ::testing::TestParamInfo<NumericLocale>& info) {
  return info.param == NumericLocale::kC ? "C" : "DecimalComma";
}

void UnderLocale::SetUp() {
  if (GetParam() == NumericLocale::kC) return;
  // GTEST_SKIP returns from SetUp and keeps the test body from running; TearDown still runs.
  if (const std::string& reason = MakeDecimalCommaLocale(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  ASSERT_NE(std::setlocale(LC_NUMERIC, kLocaleName), nullptr)
      << "the locale made with localedef could not be set";
  // Shows the locale is in force: the C library's own reading now takes a comma.
  ASSERT_EQ(std::strtod("1,5", nullptr), 1.5);
}

void UnderLocale::TearDown() {
  std::setlocale(LC_NUMERIC, "C");
}

Result Extract(const std::string& choiceText, const values::Options& options,
               const std::vector<Event>& events, bool flush) {
  Result result;
  values::Choice choice;
  std::string error;
  EXPECT_TRUE(values::ParseChoice(choiceText, &choice, &error)) << choiceText << ": " << error;
  values::Extractor extractor(choice, options);
  values::Readings out;
  int frame = 0;
  for (const Event& e : events) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(e.bytes.data());
    if (e.sent) {
      extractor.Sent(bytes, e.bytes.size());
    } else {
      // Only fed frames advance the clock: a frame, a sent block and a frame give the times 1 ms
      // and 2 ms.
      extractor.Feed(bytes, e.bytes.size(), e.verdict, std::chrono::milliseconds(++frame), out);
    }
  }
  if (flush) extractor.Flush();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const values::Reading r = out[i];
    EXPECT_FALSE(r.values.empty());
    std::vector<Got> got;
    for (const values::Value& v : r.values) got.push_back({v.name, v.number, v.integer});
    result.readings.push_back(std::move(got));
    result.times.push_back(r.time);
  }
  // Read after the flush, so that whatever the flush does to the counts is in the result.
  result.counts = extractor.counts();
  return result;
}

Result ExtractLines(const std::string& choice, frames::Mode framing,
                    const std::vector<std::string>& frames, std::size_t maxLineLength, bool flush) {
  std::vector<Event> events;
  for (const std::string& f : frames) events.push_back({f});
  return Extract(choice, {framing, maxLineLength}, events, flush);
}

values::Counts CountsOf(std::initializer_list<std::pair<values::Unread, std::uint64_t>> counts) {
  values::Counts c;
  for (const auto& [kind, n] : counts) c.Add(kind, n);
  return c;
}

}  // namespace values_test
