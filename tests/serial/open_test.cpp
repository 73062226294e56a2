// What CreateFileA opens and how GetFileType tells ports from everything else.
#include <gtest/gtest.h>
#include <platform/port_names.h>
#include <platform/testing.h>
#include <platform/winapi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "serial/overlapped_op.h"

using namespace serial_test;

namespace {

// The destructor removes just the two names the tests create, `file` and `fifo`. rmdir needs an
// empty directory, so a test that creates another name must have it unlinked here too.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char pattern[] = "/tmp/serial_open_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    // A test that made only one of the two, or neither, is fine: unlink then fails and its result
    // is ignored.
    unlink((path_ + "/file").c_str());
    unlink((path_ + "/fifo").c_str());
    rmdir(path_.c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST(OpenTest, FileTypesOfWhatIsNotASerialPort) {
  TempDir dir;
  std::string file = dir.Path() + "/file";
  std::string fifo = dir.Path() + "/fifo";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string path;
    DWORD type;
  } cases[] = {{file, FILE_TYPE_DISK}, {fifo, FILE_TYPE_PIPE}, {"/dev/null", FILE_TYPE_CHAR}};
  for (const Case& c : cases) {
    HANDLE h = OpenPort(c.path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.path << " " << GetLastError();
    EXPECT_EQ(GetFileType(h), c.type) << c.path;
    // Not a serial device: comm calls fail and leave the DCB alone.
    DCB dcb{};
    // A marker value: if the failing GetCommState wrote to the structure, the check below would
    // see it change.
    dcb.BaudRate = 1234;
    EXPECT_FALSE(GetCommState(h, &dcb)) << c.path;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(dcb.BaudRate, 1234u);
    EXPECT_FALSE(SetCommMask(h, EV_ERR));
    EXPECT_TRUE(CloseHandle(h));
  }
}

TEST(OpenTest, PlainFileReadsAndWritesFinishAtOnce) {
  TempDir dir;
  std::string file = dir.Path() + "/file";
  FILE* f = std::fopen(file.c_str(), "w");
  std::fputs("hello", f);
  std::fclose(f);
  HANDLE h = OpenPort(file);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OverlappedOp op;
  // Reading starts at the overlapped offset, so 1 skips the 'h'. Eight bytes are asked for and
  // four are left: the end of the file gives a short, successful read.
  op.ov.Offset = 1;
  char buffer[8] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(h, buffer, 8, &n, &op.ov));
  EXPECT_EQ(std::string(buffer, n), "ello");
  // The event is set even though ReadFile returned TRUE, so code that waits on it works for reads
  // that never were pending.
  EXPECT_TRUE(op.Signalled());
  CloseHandle(h);
}

TEST(OpenTest, WhatCannotBeOpened) {
  TempDir dir;
  // A missing parent directory gives the same error as a missing file.
  struct Case {
    std::string name;
    DWORD error;
  } cases[] = {{dir.Path(), ERROR_ACCESS_DENIED},
               {dir.Path() + "/missing", ERROR_FILE_NOT_FOUND},
               {dir.Path() + "/missing/deeper", ERROR_FILE_NOT_FOUND},
               {"", ERROR_PATH_NOT_FOUND}};
  for (const Case& c : cases) {
    // Cleared so that an error left by the previous case cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(OpenPort(c.name), INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // Called directly because OpenPort takes a std::string, which cannot carry a null name.
  EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetFileType(reinterpret_cast<HANDLE>(0x7777)), FILE_TYPE_UNKNOWN);
  // FILE_TYPE_UNKNOWN can also be a valid answer, so the last error is what shows the handle was
  // rejected.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(OpenTest, InjectedFaultFailsTheOpen) {
  // `/dev/null` opens normally in the first test, so the failure here comes from the fault.
  platform::testing::InjectFault({platform::testing::FaultKind::CreateFile, ERROR_BUSY});
  EXPECT_EQ(OpenPort("/dev/null"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_BUSY);
  // Faults left set could fail opens in later tests of the same process.
  platform::testing::ClearFaults();
}

TEST(PortNames, ComNamesMapToTtyS) {
  using platform::serial::DevicePathForName;
  // The device number is one less than the COM number, so COM12 gives ttyS11. Letter case and the
  // `\\.\` prefix do not matter. COM0, a missing number or trailing text is no match, and the name
  // comes back unchanged.
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {{"COM1", "/dev/ttyS0"},
               {"COM4", "/dev/ttyS3"},
               {"com12", "/dev/ttyS11"},
               {"\\\\.\\COM2", "/dev/ttyS1"},
               {"COM0", "COM0"},
               {"COM", "COM"},
               {"COM1x", "COM1x"},
               {"/dev/pts/3", "/dev/pts/3"},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(DevicePathForName(c.name), c.path) << c.name;
}

// A URL opens no file, so there is none to look at when it is refused.
TEST(PortNames, OnlyNamesThatAreNoUrlOpenAFile) {
  using platform::serial::FilePathForName;
  EXPECT_EQ(FilePathForName("COM2"), "/dev/ttyS1");
  EXPECT_EQ(FilePathForName("/dev/ttyUSB0"), "/dev/ttyUSB0");
  // A colon with a single slash does not make a URL, so this stays a path.
  EXPECT_EQ(FilePathForName("dir:/x"), "dir:/x");
  for (const char* url : {"loop://", "socket://host:7", "rfc2217://host:7", "Socket://h:1"})
    EXPECT_EQ(FilePathForName(url), "") << url;
}

}  // namespace
