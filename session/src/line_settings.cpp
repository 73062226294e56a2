#include <session/line_settings.h>

#include <algorithm>

namespace session {

TLineSettings AskedSettings(const TSerialLine& line) {
  TLineSettings asked;
  asked.Known = true;
  asked.BaudRate = static_cast<std::uint32_t>(std::max(line.BaudRate(), 0));
  asked.ByteSize = line.ByteSize();
  asked.Parity = line.Parity();
  asked.StopBits = line.StopBits();
  return asked;
}

TLineSettings SettingsInUse(const TLineSettings& asked, const TLineSettings& actual) {
  return actual.Known ? actual : asked;
}

std::uint8_t FieldsNotApplying(const TLineSettings& actual) {
  if (!actual.Known) return 0;
  return static_cast<std::uint8_t>(lfAllFields & ~actual.Applies);
}

unsigned StopBitsTimesTwo(TStopBits stopBits) {
  // sb1_0, sb1_5, sb2_0.
  return 2 + static_cast<unsigned>(stopBits);
}

}  // namespace session
