// See CommEventText.h.
#include <comm/CommEventText.h>

#include <cstdint>

// Tests the word flag by flag and joins the names found, so their order is that of the tests, not
// of the bits.
std::string CommEventText(DWORD errors) {
  std::string list;
  auto add = [&list](const char* name) {
    if (!list.empty()) list += " and ";
    list += name;
  };
  if (errors == 0) add("NULL Error");
  if (errors & CE_FRAME) add("CE_FRAME");
  if (errors & CE_OVERRUN) add("CE_OVERRUN");
  if (errors & CE_RXPARITY) add("CE_RXPARITY");
  // The mask leaves out 0x2, 0x4 and 0x8, the three named above, so CE_BREAK (0x10) lands here.
  if (errors & 0xFFFFFFF1u) add("EV_ERR Unknown EvtMask");
  // A word with the top bit set prints negative: 0x80000000 gives -2147483648.
  return "Comm Event: " + list + ", EvtMask = " + std::to_string(static_cast<std::int32_t>(errors));
}
