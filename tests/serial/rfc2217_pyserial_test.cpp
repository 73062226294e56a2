// rfc2217:// modem lines against a real peer: pyserial's RFC 2217 port manager (Debian's
// python3-serial) serving a line of the script's own, as a device server's port would be (a
// pseudo-terminal has no modem lines for it to serve). What the port asks reaches the line
// through pyserial's SET-CONTROL handling, and is done only once its answer has come.
#include <gtest/gtest.h>
#include <platform/winapi.h>
#include <sys/stat.h>

#include <string>

#include "serial/overlapped_op.h"
#include "serial/url_io.h"
#include "support/peer_process.h"

using namespace serial_test;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Serves one connection. Its line starts with CTS and DCD on; when DTR drops, the far device
// answers by dropping DCD (as a modem hangs up), which pyserial reports to the client. Every
// change of DTR, RTS or break is printed.
constexpr const char* kServer = R"(
import socket, sys, serial.rfc2217 as r

class Line:
    def __init__(self):
        self.dtr = self.rts = self.break_condition = False
        self.cts, self.dsr, self.ri, self.cd = True, False, False, True
        self.baudrate, self.bytesize, self.parity, self.stopbits = 9600, 8, 'N', 1
        self.xonxoff = self.rtscts = self.dsrdtr = False
    def reset_input_buffer(self): pass
    def reset_output_buffer(self): pass
    def write(self, data): pass

class Connection:
    def __init__(self, sock): self.sock = sock
    def write(self, data): self.sock.sendall(data)

listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(1)
print('listening', listener.getsockname()[1], flush=True)
sock, _ = listener.accept()
line = Line()
manager = r.PortManager(line, Connection(sock))
said = None
while True:
    data = sock.recv(4096)
    if not data:
        break
    for _ in manager.filter(data):
        pass
    if not line.dtr and said is not None and said[0]:
        line.cd = False
    manager.check_modem_lines(force_notification=said is None and manager.modemstate_mask != 0)
    now = (line.dtr, line.rts, line.break_condition)
    if now != said:
        print('lines dtr=%d rts=%d break=%d' % now, flush=True)
        said = now
)";

TEST(Rfc2217Pyserial, DtrRtsAndBreakReachTheLineAndItsModemStateComesBack) {
  struct stat st {};
  ASSERT_EQ(stat(kPython, &st), 0);
  test::PeerProcess server({kPython, "-c", kServer});
  std::string portNumber;
  ASSERT_TRUE(server.WaitForNumberAfter("listening ", 10000, &portNumber)) << server.Output();
  const HANDLE port = OpenPort("rfc2217://127.0.0.1:" + portNumber);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError() << " " << server.Output();
  // The open raised DTR and RTS.
  EXPECT_TRUE(server.WaitForOutput("lines dtr=1 rts=1 break=0", 10000)) << server.Output();

  struct Case {
    DWORD function;
    const char* lines;
  } cases[] = {{SETBREAK, "lines dtr=1 rts=1 break=1"},
               {CLRBREAK, "lines dtr=1 rts=1 break=0"},
               {CLRRTS, "lines dtr=1 rts=0 break=0"},
               {SETRTS, "lines dtr=1 rts=1 break=0"}};
  for (const Case& c : cases) {
    EXPECT_TRUE(EscapeCommFunction(port, c.function)) << c.function << " " << GetLastError();
    EXPECT_TRUE(server.WaitForOutput(c.lines, 10000)) << server.Output();
  }

  // The state the server reported: CTS and DCD on. Dropping DTR makes the device drop DCD.
  DWORD status = 0;
  ASSERT_TRUE(GetCommModemStatus(port, &status)) << GetLastError();
  EXPECT_EQ(status, DWORD{MS_CTS_ON | MS_RLSD_ON});
  ASSERT_TRUE(SetCommMask(port, EV_RLSD));
  OverlappedOp wait;
  DWORD mask = 0;
  ASSERT_FALSE(WaitCommEvent(port, &mask, &wait.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_TRUE(EscapeCommFunction(port, CLRDTR)) << GetLastError();
  ASSERT_TRUE(wait.WaitEnded(10000)) << server.Output();
  ASSERT_TRUE(ResultOf(port, wait).ok);
  EXPECT_EQ(mask, DWORD{EV_RLSD});
  ASSERT_TRUE(GetCommModemStatus(port, &status));
  EXPECT_EQ(status, DWORD{MS_CTS_ON});
  CloseHandle(port);
}

}  // namespace
