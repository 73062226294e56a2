/*
 * Derives the burst gap and the framer's timing from the options and the line's current settings;
 * both holds start from ReadIntervalFor's answer, so a changed gapMs moves them together.
 */
#include "frame_settings.h"

#include <chrono>

namespace cli {

std::uint32_t ReadIntervalFor(const Options& options) {
  if (options.gapMs) return *options.gapMs;
  return options.frame == frames::Mode::kModbus ? 1 : 250;
}

frames::Options FramerOptionsFor(const Options& options, const TSerialLine& line) {
  // A negative rate becomes 0, as the cast would turn it into a huge speed.
  const auto speed = static_cast<unsigned>(line.BaudRate() > 0 ? line.BaudRate() : 0);
  const bool parity = line.Parity() != pNone;
  // sb1_0, sb1_5, sb2_0: 2, 3, 4 half stop bits.
  const unsigned stopTimesTwo = 2 + static_cast<unsigned>(line.StopBits());
  const frames::Time readInterval = std::chrono::milliseconds(ReadIntervalFor(options));

  frames::Options framer;
  framer.mode = options.frame;
  framer.lineEnd = options.lineEnd;
  framer.blockCheck = options.blockCheck;
  framer.characterTime = frames::CharacterTime(speed, line.ByteSize(), parity, stopTimesTwo);
  // Without gapMs, Modbus gets 1 ms plus its silence, the other modes 2 * 250 = 500 ms.
  framer.gap =
      options.frame == frames::Mode::kModbus
          ? readInterval + frames::ModbusSilence(speed, line.ByteSize(), parity, stopTimesTwo)
          : 2 * readInterval;
  framer.frameHold = readInterval + std::chrono::seconds(2);
  return framer;
}

}  // namespace cli
