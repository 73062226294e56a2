// What --reconnect reopens after a hang-up, and how often it tries.
#pragma once

#include <chrono>
#include <string>

namespace cli {

// The name that opens the same device again: its /dev/serial/by-id name where it has one (an
// adapter replugged may come back as another ttyUSBn, and another adapter may take the old
// one), else the name the user gave (a device path, a link such as socat's link=, a URL).
// Call it while the device is there.
std::string ReopenNameFor(const std::string& port);

// Why --reconnect cannot keep to the same device named `port`, or "" when it can: the kernel
// gives a pseudo-terminal's number to the next one opened, so /dev/pts/N after a hang-up would
// be some other program's terminal.
std::string ReopenRefusal(const std::string& port);

// Delays between reopen attempts: 100 ms, doubling up to 5 s, then every 5 s for as long as the
// run lasts (--timeout bounds it). A device that comes back is found within 5 s. The delays
// start again from 100 ms only after a connection that lasted kSettled: one that hangs up at
// once (two clients a server hands the port to in turn, each kicking the other off) goes on
// from the delay it had reached, so the two slow down to a try every 5 s instead of kicking
// each other five times a second.
class Backoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirst{100};
  static constexpr std::chrono::milliseconds kMax{5000};
  static constexpr std::chrono::seconds kSettled{10};

  // The port opened (the first opening or a reopening) at `when`.
  void Connected(Clock::time_point when) { connectedAt_ = when; }
  // The line hung up at `when`: the delay before the first attempt to reopen it.
  std::chrono::milliseconds HungUp(Clock::time_point when);
  // The delay before the next attempt, after one that failed.
  std::chrono::milliseconds Next();

 private:
  std::chrono::milliseconds next_ = kFirst;
  Clock::time_point connectedAt_{};
};

}  // namespace cli
