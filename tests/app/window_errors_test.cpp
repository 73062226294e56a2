// Errors that say why: a failed opening's box keeps the component's text as its first line
// and names the port and the reason on the second; a refused speed is shown in a box and in
// the status bar, and the speed box goes back to the speed the line has; a full write queue
// is said once, and again only after a send went through.
#include <platform/sim_device.h>
#include <platform/testing.h>

#include <QTest>

#include "app_test_support.h"
#include "port/line_status_bar.h"
#include "pump/exception_box.h"
#include "texts/line_settings_text.h"
#include "texts/open_error_text.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;
namespace pt = platform::testing;

struct OpenFailure {
  DWORD code;
  const char* secondLine;  // after "<port>: "
  friend void PrintTo(const OpenFailure& c, std::ostream* os) { *os << "code " << c.code; }
};

class OpenErrorTest : public WindowTest, public ::testing::WithParamInterface<OpenFailure> {
 protected:
  void TearDown() override {
    pt::ClearFaults();
    WindowTest::TearDown();
  }
};

TEST_P(OpenErrorTest, TheSecondLineNamesThePortAndTheReason) {
  const OpenFailure& c = GetParam();
  pt::InjectFault({pt::FaultKind::CreateFile, c.code});
  form->ComboBox1->setEditText("/dev/ttyUSB3");
  LeaveByTab(form->ComboBox1);
  form->btnStart->click();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, "Comunicação");
  EXPECT_EQ(errors[0].text.toStdString(),
            "Erro ao abril a porta.\n/dev/ttyUSB3: " + std::string(c.secondLine));
  EXPECT_TRUE(InClosedState());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, OpenErrorTest,
    ::testing::Values(
        OpenFailure{ERROR_FILE_NOT_FOUND, "Arquivo ou diretório inexistente."},
        OpenFailure{ERROR_ACCESS_DENIED,
                    "Permissão negada: acrescente o usuário ao grupo dialout (sudo usermod -aG "
                    "dialout $USER) e entre de novo na sessão."},
        OpenFailure{ERROR_SHARING_VIOLATION, "A porta está em uso por outro programa."},
        OpenFailure{ERROR_CONNECTION_REFUSED, "Conexão recusada."},
        OpenFailure{ERROR_TIMEOUT, "O servidor da porta não respondeu a tempo."},
        // No text of the window's own: the system's.
        OpenFailure{ERROR_GEN_FAILURE, "A device attached to the system is not functioning."}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) {
      return "code_" + std::to_string(info.param.code);
    });

TEST(OpenErrorText, FailuresWithoutACodeAndOddNames) {
  EXPECT_EQ(open_error_text::For(ECommsError("File handle is not a comm handle. "), "/dev/null"),
            QString::fromUtf8("File handle is not a comm handle. \n/dev/null: Não é uma porta "
                              "serial (um arquivo comum ou outro dispositivo)."));
  EXPECT_EQ(open_error_text::For(ECommsError("Erro ao abril a porta", ERROR_FILE_NOT_FOUND), ""),
            QString::fromUtf8("Erro ao abril a porta.\n(nome vazio): Arquivo ou diretório "
                              "inexistente."));
  // A failure the window knows nothing more of keeps its one line.
  EXPECT_EQ(open_error_text::For(ECommsError("Already have a comm file open"), "COM1"),
            "Already have a comm file open.");
  const QString longName(3000, u'x');
  const QString shown =
      open_error_text::For(ECommsError("Erro ao abril a porta", ERROR_FILE_NOT_FOUND), longName);
  EXPECT_LT(shown.size(), 200);
  EXPECT_TRUE(shown.contains(QString::fromUtf8("…")));
}

TEST(OpenErrorText, AFailedStartSaysWhatHappened) {
  struct Case {
    const char* message;
    const char* reason;
  };
  for (const Case& c : {
           Case{"Unable to start the Comm threads: the far end closed the connection during the "
                "opening",
                "A outra ponta fechou a conexão durante a abertura"},
           Case{"Unable to start the Comm threads: the line hung up during the opening",
                "A linha desligou durante a abertura"},
           Case{"Unable to start the Comm threads",
                "A porta deixou de responder durante a abertura"},
       }) {
    const QString text = open_error_text::For(ECommsError(c.message), "COM2");
    EXPECT_EQ(text.toStdString(), std::string(c.message) + ".\nCOM2: " + c.reason + ".");
  }
}

class SimulatedPortTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    form->ComboBox1->setEditText(QString::fromStdString(kName));
    LeaveByTab(form->ComboBox1);
  }
  void TearDown() override {
    form.reset();  // closes the port before the device goes
    device.reset();
    WindowTest::TearDown();
  }
  const std::string kName = "sim:window-errors";
  std::shared_ptr<platform::sim::SimDevice> device = platform::sim::SimDevice::Register(kName);
};

TEST_F(SimulatedPortTest, ARefusedSpeedIsShownAndTheSpeedBoxGoesBack) {
  form->ComboBox2->setEditText("12345");
  LeaveByTab(form->ComboBox2);
  device->FailNext("SetCommState", ERROR_INVALID_PARAMETER);
  form->btnStart->click();
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  EXPECT_TRUE(InOpenState()) << "the port is open, at the speed it has";

  const TLineSettings& line = form->SerialLine1->ActualLine();
  ASSERT_TRUE(line.Known);
  ASSERT_NE(line.BaudRate, 12345u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text,
            QString::fromUtf8("Velocidade recusada.\nsim:window-errors: 12345 não foi aceita "
                              "(Valor recusado pelo dispositivo); a porta usa ") +
                line_settings_text::For(line) + u'.');
  EXPECT_EQ(form->ComboBox2->currentText(), QString::number(line.BaudRate));
  EXPECT_EQ(form->SerialLine1->BaudRate(), static_cast<std::int32_t>(line.BaudRate));
  EXPECT_EQ(form->Status()->LineText(), line_settings_text::For(line));
  EXPECT_EQ(form->Status()->NoteText(), "12345 recusada");
}

TEST_F(SimulatedPortTest, AFullWriteQueueIsSaidOnceUntilASendGoesThrough) {
  form->btnStart->click();
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  device->HoldWrites(true);
  auto fill = [&] {
    for (std::size_t i = 0; i <= TSerialLine::kMaxQueuedWriteBlocks + 10; ++i)
      form->btnSendCRClick(form.get());
  };
  // A handler's exception reaches the box through the guarded slot, as a click's would.
  auto clickMany = [&] { exception_box::Guarded(fill); };
  clickMany();
  ASSERT_TRUE(form->SerialLine1->SendBacklogFull());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].text.startsWith(
      QString::fromUtf8("Envio recusado: a fila de envio está cheia.\nsim:window-errors: ")));
  EXPECT_EQ(form->Status()->NoteText(), "Fila de envio cheia: envio recusado");
  clickMany();
  EXPECT_EQ(errors.size(), 1u) << "said once, not once per click";

  device->HoldWrites(false);
  ASSERT_TRUE(WaitUntil([&] {
    form->btnSendCRClick(form.get());  // refused, unsaid, until the queue has room again
    return !form->SerialLine1->SendBacklogFull();
  }));
  EXPECT_TRUE(form->Status()->NoteText().isEmpty());
  device->HoldWrites(true);
  clickMany();
  EXPECT_EQ(errors.size(), 2u) << "said again after a send went through";
}

}  // namespace
