// Why an opening failed, as facts both front ends word in their own language: the component's
// text and the system's code, whether another program holds the port, and for a port refused
// for permission the group whose members may open it.
//
// Thread rules: pure but for PermissionGroupFor, which asks the file system; any thread.
#pragma once

#include <platform/winapi.h>

#include <string>

namespace session {

struct OpenFailure {
  enum class Cause : std::uint8_t {
    kRefused,       // the component threw: its text and code are below
    kNoCloseEvent,  // OpenPort returned false: the port's close event could not be made
  };
  Cause cause = Cause::kRefused;
  std::string message;                // the component's text (kRefused)
  DWORD code = 0;                     // the system's code behind it, where one is known
  bool heldByAnotherProgram = false;  // see HeldByAnotherProgram
  std::string permissionGroup;        // for ERROR_ACCESS_DENIED: see PermissionGroupFor
};

// The code says another program has the port open (a port is opened exclusively).
bool HeldByAnotherProgram(DWORD code);

// The group whose members may open the device file `port` (a path): the file's own group, else
// "dialout", which owns the serial ports on Debian (COMn names /dev/ttyS ports, its too).
std::string PermissionGroupFor(const std::string& port);

// The facts of a refusal by the component for the port `port`.
OpenFailure RefusalOf(const std::string& port, const std::string& message, DWORD code);

}  // namespace session
