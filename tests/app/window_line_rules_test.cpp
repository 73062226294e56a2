// The window's line moves only as its table allows (port/line_state.h): a handler run in a state
// whose control is disabled, in a child process, is caught.
#include <checks/check.h>
#include <gtest/gtest.h>
#include <platform/sim_device.h>

#include "app_test_support.h"
#include "support/rule_caught.h"

namespace {

using apptest::WindowTest;

TEST_F(WindowTest, AMoveTheLinesTableDoesNotAllowIsCaught) {
  if (!checks::kEnabled) GTEST_SKIP() << "built without checks";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Fecha Porta with no port open: closed to closed.
  EXPECT_RULE_CAUGHT(form->btnStopClick(form.get()),
                     "TForm1: the line moves only as its table allows");

  auto device = platform::sim::SimDevice::Register("sim:window-line-rules");
  form->ComboBox1->setEditText("sim:window-line-rules");
  LeaveByTab(form->ComboBox1);
  form->btnStart->click();
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  // Abre Porta on the line open: open to opening.
  EXPECT_RULE_CAUGHT(form->btnStartClick(form.get()),
                     "TForm1: the line moves only as its table allows");
}

}  // namespace
