/*
 * Derives the component's read interval and the framer's options from the framing chosen and the
 * line's settings. LineSession passes in the interval its opening used, since a framing changed
 * later may ask for another.
 */
#include <session/framing.h>
#include <session/line_settings.h>

#include <chrono>

namespace session {

std::uint32_t ReadIntervalFor(const Framing& framing) {
  if (framing.readIntervalMs) return *framing.readIntervalMs;
  return framing.mode == frames::Mode::kModbus ? 1 : 250;
}

frames::Options FramerOptionsFor(const Framing& framing, const TLineSettings& line,
                                 std::uint32_t readIntervalMs) {
  const unsigned speed = line.BaudRate;
  const bool parity = line.Parity != pNone;
  const unsigned stopTimesTwo = StopBitsTimesTwo(line.StopBits);
  const frames::Time readInterval = std::chrono::milliseconds(readIntervalMs);

  frames::Options framer;
  framer.mode = framing.mode;
  framer.lineEnd = framing.lineEnd;
  framer.blockCheck = framing.blockCheck;
  framer.characterTime = frames::CharacterTime(speed, line.ByteSize, parity, stopTimesTwo);
  // Silence shows only once a read has ended, so the interval counts in the gap: outside Modbus,
  // 250 ms gives 500 ms.
  framer.gap =
      framing.mode == frames::Mode::kModbus
          ? readInterval + frames::ModbusSilence(speed, line.ByteSize, parity, stopTimesTwo)
          : 2 * readInterval;
  // With a 250 ms interval, 2250 ms.
  framer.frameHold = readInterval + std::chrono::seconds(2);
  framer.readInterval = readInterval;
  return framer;
}

}  // namespace session
