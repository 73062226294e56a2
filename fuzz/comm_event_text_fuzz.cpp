// Fuzzes the line-error text: for any error word, the text names exactly the bits set, in the
// fixed order, ends with the word in signed decimal, and fits the read thread's 256-byte text
// block with its NUL (at most 101 characters).
#include <comm/CommEventText.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  DWORD word = 0;
  std::memcpy(&word, data, 4);

  std::vector<std::string> names;
  if (word == 0) names.push_back("NULL Error");
  if (word & 0x8) names.push_back("CE_FRAME");
  if (word & 0x2) names.push_back("CE_OVERRUN");
  if (word & 0x4) names.push_back("CE_RXPARITY");
  if (word & ~0xEu) names.push_back("EV_ERR Unknown EvtMask");
  std::string expected = "Comm Event: ";
  for (std::size_t i = 0; i < names.size(); ++i) expected += (i ? " and " : "") + names[i];
  expected +=
      ", EvtMask = " + std::to_string(static_cast<long long>(static_cast<std::int32_t>(word)));

  const std::string text = CommEventText(word);
  if (text != expected) std::abort();
  if (text.size() > 101 || text.find('\0') != std::string::npos) std::abort();
  return 0;
}
