// Errors that say why: a failed opening's box keeps the component's text as its first line
// and names the port and the reason on the second; a refused speed is shown in a box and in
// the status bar, and the speed box goes back to the speed the line has; a full write queue
// is said once, and again only after a send went through.
#include <grp.h>
#include <platform/sim_device.h>
#include <platform/testing.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <fstream>

#include "app_test_support.h"
#include "port/line_status_bar.h"
#include "pump/exception_box.h"
#include "support/files.h"
#include "support/owned_file.h"
#include "texts/line_settings_text.h"
#include "texts/open_error_text.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;
namespace pt = platform::testing;

// One case of the parameterized test below: the error code the opening is made to fail with, and
// the reason the box must then give in Portuguese.
struct OpenFailure {
  DWORD code;
  const char* secondLine;  // after "<port>: "
  // GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it the
  // struct would be dumped as raw bytes, a pointer among them, which says nothing of the case.
  friend void PrintTo(const OpenFailure& c, std::ostream* os) { *os << "code " << c.code; }
};

class OpenErrorTest : public WindowTest, public ::testing::WithParamInterface<OpenFailure> {
 protected:
  // Faults are cleared before the base class takes the window down, so one that a failed test left
  // unused can't reach a later opening.
  void TearDown() override {
    pt::ClearFaults();
    WindowTest::TearDown();
  }
};

TEST_P(OpenErrorTest, TheSecondLineNamesThePortAndTheReason) {
  const OpenFailure& c = GetParam();
  // The failure comes from the injected fault, so the result doesn't depend on whether the machine
  // has a /dev/ttyUSB3.
  pt::InjectFault({pt::FaultKind::CreateFile, c.code});
  form->ComboBox1->setEditText("/dev/ttyUSB3");
  LeaveByTab(form->ComboBox1);
  form->btnStart->click();
  // An ASSERT, as errors[0] is read next and an empty list has no such element.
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
        OpenFailure{ERROR_SHARING_VIOLATION, "A porta está em uso por outro programa."},
        OpenFailure{ERROR_CONNECTION_REFUSED, "Conexão recusada."},
        OpenFailure{ERROR_TIMEOUT, "O servidor da porta não respondeu a tempo."},
        // No text of the window's own: the system's.
        OpenFailure{ERROR_GEN_FAILURE, "A device attached to the system is not functioning."}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) {
      // Test names may hold only letters, digits and underscores and must be unique within the
      // suite: a code of 2 gives "code_2", and two cases sharing a code would clash.
      return "code_" + std::to_string(info.param.code);
    });

// Refused for permission, the box says what the file and the user are (the window runs as
// root here, whom no mode refuses: the platform's fault stands in for the system's refusal).
class RefusedPortTest : public WindowTest {};

// Three refusals through the whole window. The expected texts are put together from the account
// running the test, since the file it creates belongs to that account.
TEST_F(RefusedPortTest, TheBoxSaysWhatTheFileIsAndWhoMayOpenIt) {
  test::TempDir dir;
  const std::string device = dir.File("ttyUSB3");
  std::ofstream(device).put('\n');
  // The stream creates the file with a mode cut down by the umask. Setting 0660 explicitly is what
  // makes "-rw-rw----" in the expected text hold on any machine.
  ASSERT_EQ(chmod(device.c_str(), 0660), 0);
  // A new file takes its owner from the effective user, while the person named in the message is
  // looked up by the real user id, hence the two separate lookups.
  const std::string owner = getpwuid(geteuid())->pw_name;
  const std::string group = getgrgid(getegid())->gr_name;
  const std::string user = getpwuid(getuid())->pw_name;
  const std::string facts = "o arquivo é de " + owner + ", grupo " + group + " (-rw-rw----)";
  struct Case {
    const char* name;
    std::string port;
    bool inject;
    std::string secondLine;
  };
  // The directory is refused with no fault injected. The missing file gets the same injected code
  // as the device, but there is no owner or mode to report, so its reason stays at the bare
  // "Permissão negada.".
  const Case cases[] = {
      {"a directory", dir.Path(), false, "É um diretório, não uma porta serial."},
      {"a file that is gone", dir.File("gone"), true, "Permissão negada."},
      {"a device", device, true,
       getuid() == 0 ? "Permissão negada mesmo para root: " + facts +
                           "; algo além do modo o impede (uma política de segurança, ou um "
                           "sistema de arquivos montado com nodev)."
                     : "Permissão negada para " + user + ": " + facts + "; acrescente " + user +
                           " ao grupo " + group + " (sudo usermod -aG " + group + " " + user +
                           ") e entre de novo na sessão."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case counts its own boxes; without this the size check would fail from the second case
    // on.
    errors.clear();
    if (c.inject) pt::InjectFault({pt::FaultKind::CreateFile, ERROR_ACCESS_DENIED});
    form->ComboBox1->setEditText(QString::fromStdString(c.port));
    LeaveByTab(form->ComboBox1);
    form->btnStart->click();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text.toStdString(),
              "Erro ao abril a porta.\n" + c.port + ": " + c.secondLine);
    EXPECT_TRUE(InClosedState());
  }
}

// The same for users other than root, from files made for each case and a user given by id: a
// group is advised only where its members may read and write the device.
TEST(OpenErrorText, AGroupIsAdvisedOnlyWhereJoiningItHelps) {
  if (!test::MayGiveFilesAway()) GTEST_SKIP() << "giving files away needs root";
  const std::optional<uid_t> nobody = test::NamedUserOtherThanRoot();
  if (!nobody) GTEST_SKIP() << "no named user but root";
  const std::string user = getpwuid(*nobody)->pw_name;
  // The files below are made with group id 0, so the name expected in the text is whatever this
  // machine calls that group.
  const std::string group = getgrgid(0)->gr_name;
  test::TempDir dir;
  const struct {
    mode_t mode;
    std::string reason;
  } cases[] = {
      {0660, "Permissão negada para " + user + ": o arquivo é de root, grupo " + group +
                 " (-rw-rw----); acrescente " + user + " ao grupo " + group +
                 " (sudo usermod -aG " + group + " " + user + ") e entre de novo na sessão."},
      {0600, "Permissão negada para " + user + ": o arquivo é de root, grupo " + group +
                 " (-rw-------), e o grupo não pode ler e escrever nele: entrar num grupo não "
                 "resolve."},
  };
  for (const auto& c : cases) {
    // The mode goes into the name in decimal, so 0660 becomes "mode432" and 0600 becomes
    // "mode384": each case has a file of its own.
    const std::string path = dir.File("mode" + std::to_string(c.mode));
    ASSERT_TRUE(test::MakeOwnedFile(path, 0, 0, c.mode));
    session::OpenFailure failure;
    failure.message = "Erro ao abril a porta";
    failure.code = ERROR_ACCESS_DENIED;
    // The facts are worked out for the id passed in, so the process stays root and never has to
    // become that user.
    failure.permission = session::PermissionFactsFor(path, *nobody);
    EXPECT_EQ(open_error_text::For(failure, QString::fromStdString(path)).toStdString(),
              "Erro ao abril a porta.\n" + path + ": " + c.reason);
  }
  // A COM name: the device it is.
  session::OpenFailure com;
  // These facts are filled in by hand, so neither the device, the group dialout nor a user ana
  // need exist.
  com.message = "Erro ao abril a porta";
  com.code = ERROR_ACCESS_DENIED;
  com.permission = session::PermissionFacts{};
  com.permission->path = "/dev/ttyS1";
  com.permission->examined = true;
  com.permission->owner = "root";
  com.permission->group = "dialout";
  // The file type bit gives the leading "c" of "crw-rw----"; the regular files above show "-"
  // there.
  com.permission->mode = S_IFCHR | 0660;
  com.permission->groupMayReadWrite = true;
  com.permission->user = "ana";
  EXPECT_EQ(open_error_text::For(com, "COM2"),
            QString::fromUtf8("Erro ao abril a porta.\nCOM2: Permissão negada para ana: o "
                              "dispositivo /dev/ttyS1 é de root, grupo dialout (crw-rw----); "
                              "acrescente ana ao grupo dialout (sudo usermod -aG dialout ana) e "
                              "entre de novo na sessão."));
}

TEST(OpenErrorText, FailuresWithoutACodeAndOddNames) {
  // This message already ends in a full stop and a space, and both stay as they are: a full stop
  // is added only to messages without one, as in the next check.
  EXPECT_EQ(open_error_text::For(ECommsError("File handle is not a comm handle. "), "/dev/null"),
            QString::fromUtf8("File handle is not a comm handle. \n/dev/null: Não é uma porta "
                              "serial (um arquivo comum ou outro dispositivo)."));
  EXPECT_EQ(open_error_text::For(ECommsError("Erro ao abril a porta", ERROR_FILE_NOT_FOUND), ""),
            QString::fromUtf8("Erro ao abril a porta.\n(nome vazio): Arquivo ou diretório "
                              "inexistente."));
  // A failure the window knows nothing more of keeps its one line.
  EXPECT_EQ(open_error_text::For(ECommsError("Already have a comm file open"), "COM1"),
            "Already have a comm file open.");
  // The limit is on the whole text, first line and reason included: a name of 3000 characters must
  // come out shortened, with an ellipsis marking the cut.
  const QString longName(3000, u'x');
  const QString shown =
      open_error_text::For(ECommsError("Erro ao abril a porta", ERROR_FILE_NOT_FOUND), longName);
  EXPECT_LT(shown.size(), 200);
  EXPECT_TRUE(shown.contains(QString::fromUtf8("…")));
}

// These errors carry no code, so the message alone selects the reason. The third message is the
// beginning of the other two, so a lookup by prefix has to try the longer ones first.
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

// Runs the window against a simulated device registered under the name typed in the port box, so a
// test can refuse a setting or hold back writes at will.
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
  // Must stay declared before the device: members are initialized in declaration order, and
  // Register reads this name.
  const std::string kName = "sim:window-errors";
  std::shared_ptr<platform::sim::SimDevice> device = platform::sim::SimDevice::Register(kName);
};

TEST_F(SimulatedPortTest, ARefusedSpeedIsShownAndTheSpeedBoxGoesBack) {
  form->ComboBox2->setEditText("12345");
  LeaveByTab(form->ComboBox2);
  // Only the setting of the line is refused, not the opening, so the port ends up open at a speed
  // other than the one asked.
  device->FailNext("SetCommState", ERROR_INVALID_PARAMETER);
  form->btnStart->click();
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  EXPECT_TRUE(InOpenState()) << "the port is open, at the speed it has";

  const TLineSettings& line = form->SerialLine1->ActualLine();
  ASSERT_TRUE(line.Known);
  // Guards the test itself: if the line happened to run at 12345, a box that never went back would
  // pass too.
  ASSERT_NE(line.BaudRate, 12345u);
  ASSERT_EQ(errors.size(), 1u);
  // The settings part is built from the line's actual values, so the test doesn't fix the speed
  // the device starts with.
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
  // With writes held nothing leaves the queue, so repeated sends are bound to fill it.
  device->HoldWrites(true);
  auto fill = [&] {
    // Counting from 0 up to and including the limit plus 10 makes 11 sends more than the queue's
    // maximum, a margin for blocks already taken from it. An exception leaving the loop ends the
    // round at that send.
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
    // Called without the guard, so a refusal that threw here would escape into the test instead of
    // reaching the box.
    form->btnSendCRClick(form.get());  // refused, unsaid, until the queue has room again
    return !form->SerialLine1->SendBacklogFull();
  }));
  EXPECT_TRUE(form->Status()->NoteText().isEmpty());
  // Held again so that the second round fills the queue anew. The error list isn't cleared in
  // between, so the count goes from 1 to 2.
  device->HoldWrites(true);
  clickMany();
  EXPECT_EQ(errors.size(), 2u) << "said again after a send went through";
}

}  // namespace
