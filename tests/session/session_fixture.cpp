/*
 * Keeps what the session reports in seen, in order of arrival, so that tests can count records,
 * look up the latest of a kind or wait for one.
 */
#include "session_fixture.h"

namespace sessiontest {

SessionFixture::SessionFixture() {
  session = std::make_unique<session::LineSession>(line, fake.host, [this](const auto& record) {
    Seen s{record, std::string(record.bytes.begin(), record.bytes.end())};
    s.record.bytes = {};
    seen.push_back(std::move(s));
    if (onRecord) onRecord(record);
  });
}

SessionFixture::~SessionFixture() {
  // Records sent while the session is destroyed still reach seen, but no longer call the test's
  // hook.
  onRecord = nullptr;
  session.reset();
  test::PumpUntil([] { return false; }, 0);
}

std::vector<std::string> SessionFixture::Kinds() const {
  std::vector<std::string> kinds;
  for (const Seen& s : seen) kinds.emplace_back(session::RecordKindName(s.record.kind));
  return kinds;
}

std::size_t SessionFixture::Count(session::RecordKind kind) const {
  std::size_t n = 0;
  for (const Seen& s : seen) n += s.record.kind == kind;
  return n;
}

const Seen& SessionFixture::Last(session::RecordKind kind) const {
  for (auto it = seen.rbegin(); it != seen.rend(); ++it)
    if (it->record.kind == kind) return *it;
  // The failure is not fatal, so the caller gets an empty record to go on reading.
  ADD_FAILURE() << "no " << session::RecordKindName(kind) << " record";
  static const Seen none{};
  return none;
}

bool SessionFixture::WaitFor(session::RecordKind kind, std::size_t count) {
  return test::PumpUntil([&] { return Count(kind) >= count; });
}

void SessionFixture::HangUpAndLetTheLoopRun(const std::function<void()>& hangUp) {
  // Read before the hang-up, so a request that comes during hangUp() still counts as new.
  const unsigned before = session->HangupRequestsSeen();
  hangUp();
  ASSERT_TRUE(test::PumpUntil([&] { return session->HangupRequestsSeen() > before; }));
  ASSERT_TRUE(line.ThreadOfThisOpeningEnded(10000));
  fake.RunDue();
}

}  // namespace sessiontest
