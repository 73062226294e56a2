// The window through many hang-ups and returns: a link that follows the device goes, the far
// end hangs up, and a new pseudo-terminal comes back under the link, again and again, with
// "Reconectar automaticamente" on. Each time the window shows the hang-up, reopens the same
// name within the bound, and ENQ reaches the new far end; no thread is left behind and the
// platform's windows do not pile up. 20 rounds by default, 500 with
// COMUNICACAO_PROOF_SCALE=long.
#include <platform/testing.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <algorithm>
#include <memory>
#include <sstream>

#include "app_test_support.h"
#include "port/line_status_bar.h"
#include "proof_support.h"
#include "support/files.h"
#include "support/pty_pair.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;

TEST_F(WindowTest, ReopensTheSameNameThroughManyHangUps) {
  const int rounds = static_cast<int>(proof::Sized(20, 500));
  test::TempDir dir;
  const std::string link = dir.File("balanca");
  auto pty = std::make_unique<test::PtyPair>();
  ASSERT_EQ(symlink(pty->SlavePath().c_str(), link.c_str()), 0);
  form->chkReconnect->setChecked(true);
  form->ComboBox1->setEditText(QString::fromStdString(link));
  LeaveByTab(form->ComboBox1);
  form->btnStart->click();
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  const std::int64_t windowsBefore = platform::testing::LiveWindows();

  qint64 slowestMs = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(unlink(link.c_str()), 0);
    pty->CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return !form->SerialLine1->IsOpen(); }));
    pty = std::make_unique<test::PtyPair>();
    QElapsedTimer back;
    back.start();
    ASSERT_EQ(symlink(pty->SlavePath().c_str(), link.c_str()), 0);
    ASSERT_TRUE(WaitUntil([&] { return form->SerialLine1->IsOpen(); }));
    slowestMs = std::max(slowestMs, back.elapsed());
    EXPECT_EQ(form->Status()->State(), PortState::kOpen);
    form->btnSendCR->click();
    ASSERT_EQ(pty->Receive(1), std::vector<std::uint8_t>{0x05});
  }
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(TSerialLine::ThreadsLeftBehind(), 0u);
  EXPECT_LE(platform::testing::LiveWindows(), windowsBefore);
  std::ostringstream figures;
  figures << "window reconnect: " << rounds << " hang-ups and returns, slowest reopening "
          << slowestMs << " ms after the link came back";
  proof::Report(figures.str());
}

}  // namespace
