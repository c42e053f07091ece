// Writes the seed inputs of fuzz_sms_pdu and fuzz_modem_lines: stored-message
// PDUs made by the codec (and the hand-checked ones of the tests), as bare
// PDUs, "+CMGR" replies and listings, and modem transcripts of the exchanges
// the driver has. Run once by hand when the codec or the driver grows:
//   fuzz_make_sms_corpus fuzz/corpus
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "sms/Pdu.h"
#include "tests/sms/PduVectors.h"

namespace {

namespace fs = std::filesystem;
using quor::sms::TEncodeStyle;

// Creates the folder on every call, so the first file written into "sms_pdu" or "modem_lines" also
// makes that folder; binary mode keeps the bytes exactly as given.
void Write(const fs::path& folder, const std::string& name, const std::string& bytes) {
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << bytes;
}

// BuildSubmit's PDU ends in the Ctrl-Z that closes a send; dropping that last character leaves the
// bare hex PDU a modem would hand back.
std::string Pdu(const std::string& number, const std::string& text, TEncodeStyle style) {
  const std::string pdu = quor::sms::BuildSubmit(number, text, style).pdu;
  return pdu.substr(0, pdu.size() - 1);
}

// The length a "+CMGR"/"+CMGL" header carries: hex characters halved into octets, less one. A PDU
// of 50 hex characters is 25 octets, so this gives "24".
std::string Length(const std::string& pdu) {
  return std::to_string(pdu.size() / 2 - 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_make_sms_corpus <corpus folder>\n";
    return 2;
  }
  const fs::path root = argv[1];
  // The four hand-checked vectors of the tests, then codec-made PDUs for each encoding style, a
  // number with "+", full single parts of 70 UCS-2 characters and 160 septets, and the GSM
  // extension-table characters.
  std::vector<std::string> pdus = {
      quor::sms::test::kChineseDeliver,
      quor::sms::test::kSevenSeptetDeliver,
      quor::sms::test::kEightBitDeliver,
      quor::sms::test::kCommandDeliver,
      Pdu("13912345678", "你好", TEncodeStyle::esUnicode),
      Pdu("10086", "hello", TEncodeStyle::esSevenBit),
      Pdu("+85291234567", "\x01\x02\x03", TEncodeStyle::esEightBit),
      Pdu("8613912345678", std::string(70, 'a'), TEncodeStyle::esUnicode),
      Pdu("10086", std::string(160, 'z'), TEncodeStyle::esSevenBit),
      Pdu("12345", "{[~]}|\\^€", TEncodeStyle::esSevenBit),
  };
  const fs::path pduFolder = root / "sms_pdu";
  std::string listing;
  for (std::size_t i = 0; i < pdus.size(); ++i) {
    const std::string& pdu = pdus[i];
    const std::string n = std::to_string(i);
    Write(pduFolder, "pdu-" + n, pdu);
    // Each PDU is written as a bare PDU and as a "+CMGR" reply closed by the numeric final result
    // "0\r".
    Write(pduFolder, "cmgr-" + n, "+CMGR: 0,," + Length(pdu) + "\r\n" + pdu + "\r\n0\r");
    // Entries get indexes from 1 and a status cycling through 0 to 3; the fifth PDU (i = 4) gets
    // index 5 and status 0.
    listing += "+CMGL: " + std::to_string(i + 1) + "," + std::to_string(i % 4) + ",," +
               Length(pdu) + "\r\n" + pdu + "\r\n";
  }
  // The whole listing gets one final result; "listing-empty" is a listing with no entries.
  Write(pduFolder, "listing", listing + "0\r");
  Write(pduFolder, "listing-empty", "0\r");
  // Texts for the UTF-8 send half of fuzz_sms_pdu, one with a four-byte UTF-8 sequence.
  Write(pduFolder, "text-chinese", "库存查询：长城润滑油 12.5 升");
  Write(pduFolder, "text-emoji", "ok \xF0\x9F\x98\x80 done");

  // Transcripts cover CR-only and CR LF line ends, a "> " prompt without a line end, indications
  // with one to three digit indexes or none usable, and error replies. They also include
  // unsolicited lines and junk ending in a cut-off "+CM" that never completes.
  const fs::path lineFolder = root / "modem_lines";
  const std::vector<std::pair<std::string, std::string>> transcripts = {
      {"open", "AT\r\r\n0\rAT\r0\r0\r0\r"},
      {"verbose", "\r\nOK\r\n\r\nERROR\r\n"},
      {"notice-crlf", "+CMTI: \"SM\",7\r\n"},
      {"notice-cr", "+CMTI: \"SM\",12\r"},
      {"notice-3digits", "+CMTI: \"ME\",123\r\n"},
      {"notice-noindex", "+CMTI: \"SM\"\r\n+CMTI: \"SM\",x\r\n"},
      {"prompt", "\r\n> "},
      {"send", "\r\n> \r\n+CMGS: 12\r\n0\r"},
      {"send-error", "\r\n+CMS ERROR: 500\r\n"},
      {"cme", "+CME ERROR: 10\r\n"},
      {"ring", "2\rRING\r\n"},
      {"listing", listing + "0\r"},
      {"read", "+CMGR: 0,,24\r\n" + pdus[0] + "\r\n0\r"},
      {"garbage", std::string("\x01\x02\xFFgarbage\r+CM", 14)},
      {"noise", "+CSQ: 20,99\r\n+CSQ: 20,99\r\n+CREG: 1\r\n"},
  };
  for (const auto& [name, bytes] : transcripts) Write(lineFolder, name, bytes);
  return 0;
}
