/*
 * Sets the serial settings a line asks for beside those actually in force and reports where they
 * differ. AskedSettings builds the wanted side; unless the actual side is marked Known, the
 * comparisons report nothing.
 */
#include <session/line_settings.h>

#include <algorithm>

namespace session {

TLineSettings AskedSettings(const TSerialLine& line) {
  TLineSettings asked;
  asked.Known = true;
  // A negative rate would wrap to a huge unsigned number, so it becomes 0 first.
  asked.BaudRate = static_cast<std::uint32_t>(std::max(line.BaudRate(), 0));
  asked.ByteSize = line.ByteSize();
  asked.Parity = line.Parity();
  asked.StopBits = line.StopBits();
  asked.Flow = line.FlowControl();
  asked.DtrOn = line.DtrAtOpen();
  asked.RtsOn = line.RtsAtOpen() || line.FlowControl() == fcRtsCts;  // flow control's own then
  return asked;
}

TLineSettings SettingsInUse(const TLineSettings& asked, const TLineSettings& actual) {
  return actual.Known ? actual : asked;
}

std::uint8_t FieldsNotApplying(const TLineSettings& actual) {
  if (!actual.Known) return 0;
  return static_cast<std::uint8_t>(lfAllFields & ~actual.Applies);
}

std::uint8_t ControlLinesLeftOff(const TLineSettings& asked, const TLineSettings& actual) {
  if (!actual.Known) return 0;
  std::uint8_t lines = 0;
  // Only a line asked on but found off is flagged.
  if (asked.DtrOn && !actual.DtrOn) lines |= kDtrLeftOff;
  if (asked.RtsOn && !actual.RtsOn) lines |= kRtsLeftOff;
  return lines;
}

// Doubling keeps one and a half whole: 2, 3 or 4.
unsigned StopBitsTimesTwo(TStopBits stopBits) {
  // sb1_0, sb1_5, sb2_0.
  return 2 + static_cast<unsigned>(stopBits);
}

}  // namespace session
