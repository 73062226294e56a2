// A line session on a real component, its host in the test's hands: the records it gives are
// kept (their bytes copied), and time moves only when the test moves it.
#pragma once

#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <session/line_session.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_host.h"
#include "support/pump.h"

namespace sessiontest {

struct Seen {
  session::Record record;  // its bytes point nowhere: see `bytes`
  std::string bytes;
};

class SessionFixture : public ::testing::Test {
 protected:
  SessionFixture();
  ~SessionFixture() override;

  // The names of the kinds seen, in order.
  std::vector<std::string> Kinds() const;
  std::size_t Count(session::RecordKind kind) const;
  // The last record of `kind` (fails the test when there is none).
  const Seen& Last(session::RecordKind kind) const;
  // Pumps the component's messages until `count` records of `kind` have come.
  bool WaitFor(session::RecordKind kind, std::size_t count = 1);
  // The line goes away (`hangUp`); once its request has come and a thread of this opening has
  // ended, the session's loop comes round.
  void HangUpAndLetTheLoopRun(const std::function<void()>& hangUp);

  FakeHost fake;
  TSerialLine line{nullptr};
  std::vector<Seen> seen;
  // Called for each record after it is kept.
  std::function<void(const session::Record&)> onRecord;
  std::unique_ptr<session::LineSession> session;
};

}  // namespace sessiontest
