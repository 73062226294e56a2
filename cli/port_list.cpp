#include "port_list.h"

namespace cli {

namespace {

// What a device says about itself could hold the separators, or escape sequences that would
// drive the terminal: every control byte becomes a blank.
std::string Field(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return text;
}

void AppendWord(std::string& text, const std::string& word) {
  if (word.empty()) return;
  if (!text.empty()) text += ' ';
  text += Field(word);
}

}  // namespace

std::string PortListText(const std::vector<platform::SerialPortInfo>& ports) {
  std::string text;
  for (const auto& port : ports) {
    std::string description;
    if (!port.vendorId.empty() || !port.productId.empty())
      AppendWord(description, port.vendorId + ":" + port.productId);
    AppendWord(description, port.manufacturer);
    AppendWord(description, port.product);
    if (!port.serialNumber.empty()) AppendWord(description, "serial " + port.serialNumber);
    text += Field(port.name) + '\t' + Field(port.devicePath) + '\t' + Field(port.driver) + '\t' +
            description + '\n';
  }
  return text;
}

}  // namespace cli
