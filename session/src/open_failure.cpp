#include <grp.h>
#include <platform/port_names.h>
#include <pwd.h>
#include <session/open_failure.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

namespace session {
namespace {

// The databases' answers may be longer than any first guess: grow until they fit.
template <class Entry, class Lookup>
const Entry* LookUp(Lookup lookup, Entry* entry, std::vector<char>& buffer) {
  buffer.resize(1024);
  for (;;) {
    Entry* found = nullptr;
    const int error = lookup(entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return error == 0 ? found : nullptr;
  }
}

std::string UserName(uid_t uid) {
  passwd entry{};
  std::vector<char> buffer;
  const passwd* found = LookUp<passwd>(
      [uid](passwd* e, char* b, std::size_t n, passwd** r) { return getpwuid_r(uid, e, b, n, r); },
      &entry, buffer);
  return found ? std::string(found->pw_name) : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  group entry{};
  std::vector<char> buffer;
  const group* found = LookUp<group>(
      [gid](group* e, char* b, std::size_t n, group** r) { return getgrgid_r(gid, e, b, n, r); },
      &entry, buffer);
  return found ? std::string(found->gr_name) : std::to_string(gid);
}

char TypeLetter(std::uint32_t mode) {
  if (S_ISDIR(mode)) return 'd';
  if (S_ISCHR(mode)) return 'c';
  if (S_ISBLK(mode)) return 'b';
  if (S_ISFIFO(mode)) return 'p';
  if (S_ISSOCK(mode)) return 's';
  if (S_ISLNK(mode)) return 'l';
  return '-';
}

}  // namespace

bool HeldByAnotherProgram(DWORD code) {
  return code == ERROR_SHARING_VIOLATION;
}

PermissionFacts PermissionFactsFor(const std::string& port, uid_t user) {
  PermissionFacts facts;
  facts.path = platform::serial::FilePathForName(port);
  facts.user = UserName(user);
  facts.userIsRoot = user == 0;
  struct stat st {};
  // stat, not lstat: the refusal was the file a link leads to (a /dev/serial/by-id name).
  if (facts.path.empty() || stat(facts.path.c_str(), &st) != 0) return facts;
  facts.examined = true;
  facts.isDirectory = S_ISDIR(st.st_mode);
  facts.owner = UserName(st.st_uid);
  facts.group = GroupName(st.st_gid);
  facts.mode = st.st_mode;
  facts.groupMayReadWrite = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  return facts;
}

PermissionFacts PermissionFactsFor(const std::string& port) {
  // The real user: under a set-user-id start, the one who started it, whose advice it is.
  return PermissionFactsFor(port, getuid());
}

std::string ModeText(std::uint32_t mode) {
  std::string text(10, '-');
  text[0] = TypeLetter(mode);
  const char kLetters[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i)
    if (mode & (1u << (8 - i))) text[i + 1] = kLetters[i];
  // The special bits show in the execute places, in capitals where execute is not set.
  const struct {
    std::uint32_t bit;
    int at;
    char letter;
  } kSpecial[] = {{S_ISUID, 3, 's'}, {S_ISGID, 6, 's'}, {S_ISVTX, 9, 't'}};
  for (const auto& s : kSpecial)
    if (mode & s.bit)
      text[s.at] = text[s.at] == 'x' ? s.letter : static_cast<char>(std::toupper(s.letter));
  return text;
}

OpenFailure RefusalOf(const std::string& port, const std::string& message, DWORD code) {
  OpenFailure failure;
  failure.message = message;
  failure.code = code;
  failure.heldByAnotherProgram = HeldByAnotherProgram(code);
  if (code == ERROR_ACCESS_DENIED) failure.permission = PermissionFactsFor(port);
  return failure;
}

}  // namespace session
