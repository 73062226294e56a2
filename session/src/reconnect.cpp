#include <platform/port_discovery.h>
#include <session/reconnect.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace session {

std::string ReopenNameFor(const std::string& port) {
  std::string stable = platform::StableNameFor(port);
  return stable.empty() ? port : stable;
}

ReopenRefusal ReopenRefusalFor(const std::string& name) {
  return name.rfind("/dev/pts/", 0) == 0 ? ReopenRefusal::kPseudoTerminalByNumber
                                         : ReopenRefusal::kNone;
}

namespace {

// n of "COMn" or "\\.\COMn" (any case), or 0.
unsigned ComNumber(const std::string& name) {
  std::string rest = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
  if (rest.size() < 4) return 0;
  for (std::size_t i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(rest[i])) != "COM"[i]) return 0;
  rest.erase(0, 3);
  if (rest.empty() || rest[0] == '0' || rest.size() > 9) return 0;
  unsigned n = 0;
  for (char c : rest) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

std::string Parent(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  absolute = absolute.lexically_normal();
  if (absolute.has_filename()) return absolute.parent_path().string();
  return absolute.parent_path().parent_path().string();  // "dir/" names dir
}

}  // namespace

std::string PathToWatch(const std::string& name) {
  if (const unsigned com = ComNumber(name)) return "/dev/ttyS" + std::to_string(com - 1);
  if (name.find("://") != std::string::npos || name.find('/') == std::string::npos) return "";
  return name;
}

std::chrono::milliseconds Backoff::HungUp(Time when) {
  if (when - connectedAt_ >= kSettled) next_ = kFirst;
  return Next();
}

std::chrono::milliseconds Backoff::Next() {
  const auto delay = next_;
  next_ = std::min(next_ * 2, kMax);
  return delay;
}

Reconnector::Reconnector(const Host& host, std::function<void()> due)
    : host_(host), due_(std::move(due)), timer_(host.timers.MakeTimer([this] {
        if (watching_) due_();
      })) {}

Reconnector::~Reconnector() = default;

bool Reconnector::TryPending() const {
  return timer_->Armed();
}

void Reconnector::Start(const std::string& name, Time when) {
  Stop();
  watching_ = true;
  path_ = PathToWatch(name);
  if (path_.empty()) {
    timer_->Arm(backoff_.HungUp(when));
    return;
  }
  quickTriesLeft_ = kQuickTries;
  quickDelay_ = kFirstQuickDelay;
  WatchNearestDirectory();
  DueIfThere();
}

void Reconnector::Failed() {
  if (!watching_) return;
  if (path_.empty()) {
    timer_->Arm(backoff_.Next());
    return;
  }
  // There but not opening: a few quick tries, then the directory's next change.
  if (host_.paths.Exists(path_) && quickTriesLeft_ > 0) {
    --quickTriesLeft_;
    ArmQuickTry();
  }
}

void Reconnector::Stop() {
  watching_ = false;
  timer_->Disarm();
  watch_.reset();
  watchedDirectory_.clear();
}

void Reconnector::ArmQuickTry() {
  timer_->Arm(quickDelay_);
  quickDelay_ = std::min(quickDelay_ * 2, Backoff::kMax);
}

// The path's directory, or the nearest one above it that exists, and nothing else.
void Reconnector::WatchNearestDirectory() {
  std::string directory = Parent(path_);
  while (!host_.paths.IsDirectory(directory)) {
    const std::string up = Parent(directory);
    if (up == directory) break;
    directory = up;
  }
  if (watch_ && directory == watchedDirectory_) return;
  watch_.reset();  // may be from inside its own callback: the host allows it
  watchedDirectory_ = directory;
  watch_ = host_.paths.WatchDirectory(directory, [this] { OnChange(); });
}

void Reconnector::OnChange() {
  if (!watching_) return;
  WatchNearestDirectory();  // a directory on the way may have come, or gone
  quickTriesLeft_ = kQuickTries;
  quickDelay_ = kFirstQuickDelay;
  DueIfThere();
}

void Reconnector::DueIfThere() {
  // From the loop: the try opens the port, which must not run inside Start or a change. A quick
  // try still waiting comes at once: the change is newer news.
  if (host_.paths.Exists(path_)) timer_->Arm(std::chrono::nanoseconds(0));
}

}  // namespace session
