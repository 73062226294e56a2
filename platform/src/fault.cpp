// Fault injection: armed faults make matching platform calls fail on purpose.
#include <platform/testing.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform::testing {
namespace {

// Armed faults wait in a list in the order they were added, and ShouldFail charges a matching call
// to the first that is not used up. One mutex guards the list and its counters. An atomic flag
// lets calls return without that mutex until something is armed.
struct Armed {
  std::uint64_t id;
  Fault fault;
  int seen = 0;
  int fired = 0;
};

struct Faults {
  std::mutex lock;
  std::vector<Armed> armed;
  std::uint64_t nextId = 1;
  int fired = 0;
};

std::atomic<bool> g_anyArmed{false};

Faults& State() {
  static auto* faults = new Faults;
  return *faults;
}

}  // namespace

void InjectFault(Fault fault) {
  Faults& state = State();
  std::lock_guard guard(state.lock);
  state.armed.push_back(Armed{state.nextId++, std::move(fault)});
  g_anyArmed.store(true, std::memory_order_release);
}

void ClearFaults() {
  Faults& state = State();
  std::lock_guard guard(state.lock);
  state.armed.clear();
  state.fired = 0;
  g_anyArmed.store(false, std::memory_order_release);
}

int FaultsFired() {
  Faults& state = State();
  std::lock_guard guard(state.lock);
  return state.fired;
}

bool ShouldFail(FaultKind kind, DWORD* error, DWORD* waitResult) {
  if (!g_anyArmed.load(std::memory_order_acquire)) return false;
  Faults& state = State();
  // Thread filters may call into the platform (TThread::Current), so they run unlocked.
  std::vector<std::pair<std::uint64_t, std::function<bool()>>> candidates;
  {
    std::lock_guard guard(state.lock);
    for (auto& armed : state.armed) {
      if (armed.fault.kind == kind) candidates.emplace_back(armed.id, armed.fault.onThread);
    }
  }
  std::vector<std::uint64_t> matching;
  for (auto& [id, filter] : candidates) {
    if (!filter || filter()) matching.push_back(id);
  }
  // The list may have changed while the filters ran, so candidates are found again by id; a fault
  // cleared meanwhile is simply not there.
  std::lock_guard guard(state.lock);
  for (auto& armed : state.armed) {
    if (std::find(matching.begin(), matching.end(), armed.id) == matching.end()) continue;
    // A negative times never runs out.
    if (armed.fault.times >= 0 && armed.fired >= armed.fault.times) continue;
    // A skipped call ends the search, so later faults do not count it. With skip 2 and times 1,
    // two calls pass, the third fails and the fourth moves on to the next match.
    if (armed.seen++ < armed.fault.skip) return false;
    ++armed.fired;
    ++state.fired;
    if (error) *error = armed.fault.error;
    if (waitResult) *waitResult = armed.fault.waitResult;
    return true;
  }
  return false;
}

}  // namespace platform::testing
