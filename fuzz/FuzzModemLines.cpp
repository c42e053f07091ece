// Arbitrary bytes as the modem's output, fed byte by byte to the driver's
// line reader: lines are classified and indications give their index. A line
// handed out with a line end or an empty line, a prompt reported inside a
// line, and every sanitizer finding is a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sms/ModemLineReader.h"

using quor::sms::ModemLineKind;
using quor::sms::ModemLineReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ModemLineReader reader;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    const ModemLineReader::Event event = reader.Push(c);
    if (event == ModemLineReader::Event::kPrompt && c != '>') std::abort();
    if (event != ModemLineReader::Event::kLine) continue;
    const std::string& line = reader.Line();
    if (line.empty() || line.find_first_of("\r\n") != std::string::npos) std::abort();
    if (quor::sms::ClassifyModemLine(line) == ModemLineKind::kNotice) {
      const int index = quor::sms::NoticeIndex(line);
      if (index < -1) std::abort();
    }
  }
  return 0;
}
