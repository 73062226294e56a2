// Why an opening failed, as facts both front ends word in their own language: the component's
// text and the system's code, whether another program holds the port, and for a port refused
// for permission what the file system says of its file and of the user refused, so that the
// advice given is the one that can help.
//
// Thread rules: pure but for PermissionFactsFor (and RefusalOf, which calls it), which ask the
// file system and the user and group databases; any thread.
#pragma once

#include <platform/winapi.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace session {

// The file behind a port refused for permission, and the user it refused.
struct PermissionFacts {
  std::string path;       // the file looked at: the port's name, COMn as /dev/ttyS(n-1)
  bool examined = false;  // the file could be looked at; if not, only path and user are known
  bool isDirectory = false;
  std::string owner;               // the file's owner: a user name, or its number
  std::string group;               // the file's group: a group name, or the number
  std::uint32_t mode = 0;          // the file's st_mode: its type and permission bits
  bool groupMayReadWrite = false;  // the mode lets members of its group read and write it
  std::string user;                // who was refused: a user name, or the number
  bool userIsRoot = false;         // root may open any device its mode forbids
  // Joining the file's group can help: a device whose group may read and write it, and a user
  // other than root (whom no group would help).
  bool JoiningTheGroupHelps() const {
    return examined && !isDirectory && groupMayReadWrite && !userIsRoot;
  }
};

struct OpenFailure {
  enum class Cause : std::uint8_t {
    kRefused,       // the component threw: its text and code are below
    kNoCloseEvent,  // OpenPort returned false: the port's close event could not be made
  };
  Cause cause = Cause::kRefused;
  std::string message;                        // the component's text (kRefused)
  DWORD code = 0;                             // the system's code behind it, where one is known
  bool heldByAnotherProgram = false;          // see HeldByAnotherProgram
  std::optional<PermissionFacts> permission;  // for ERROR_ACCESS_DENIED
};

// The code says another program has the port open (a port is opened exclusively).
bool HeldByAnotherProgram(DWORD code);

// The facts of the file the port name `port` opens (COMn is /dev/ttyS(n-1); a URL opens none
// and is not examined), for the user `user`: for tests, any user; the second form is the user
// this program runs as (its real user id).
PermissionFacts PermissionFactsFor(const std::string& port, uid_t user);
PermissionFacts PermissionFactsFor(const std::string& port);

// The mode as ls -l shows it: "crw-rw----".
std::string ModeText(std::uint32_t mode);

// The facts of a refusal by the component for the port `port`.
OpenFailure RefusalOf(const std::string& port, const std::string& message, DWORD code);

}  // namespace session
