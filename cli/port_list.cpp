#include "port_list.h"

namespace cli {

namespace {

void AppendWord(std::string& text, const std::string& word) {
  if (word.empty()) return;
  if (!text.empty()) text += ' ';
  text += word;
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
    text += port.name + '\t' + port.devicePath + '\t' + port.driver + '\t' + description + '\n';
  }
  return text;
}

}  // namespace cli
