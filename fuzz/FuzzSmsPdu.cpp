// Arbitrary bytes as what a modem hands back for stored messages: a bare PDU,
// a "+CMGR" reply and a "+CMGL" listing cut into its entries. Decoding may
// only refuse (false or no item); an exception escaping, a listing entry that
// is not a piece of the listing, and every sanitizer finding is a crash. The
// same bytes, when they are well-formed UTF-8, are then sent as a text: each
// UCS-2 part decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/Utf8.h"
#include "sms/Pdu.h"

using quor::sms::TEncodeStyle;
using quor::sms::TSMSItem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  TSMSItem item;
  (void)quor::sms::DecodeStoredPdu(input, item);
  (void)quor::sms::ParseCmgrReply(input, 1);
  for (std::string_view chunk : quor::sms::SplitListing(input)) {
    if (chunk.data() < input.data() || chunk.data() + chunk.size() > input.data() + input.size()) {
      std::abort();
    }
    (void)quor::sms::ParseCmglEntry(chunk);
  }

  if (size > 280) return 0;
  for (std::size_t pos = 0; pos < input.size();) {
    const std::size_t length = quor::text::Utf8SequenceLength(input, pos);
    if (length == 0) return 0;  // malformed texts are sent with replacements
    pos += length;
  }
  try {
    for (const std::string& part : quor::sms::SplitIntoParts(input, TEncodeStyle::esUnicode)) {
      const quor::sms::SubmitCommand submit =
          quor::sms::BuildSubmit("13912345678", part, TEncodeStyle::esUnicode);
      TSMSItem decoded;
      const std::string pdu = submit.pdu.substr(0, submit.pdu.size() - 1);  // without Ctrl-Z
      if (!quor::sms::DecodeStoredPdu(pdu, decoded) || decoded.MsgText != part) std::abort();
    }
  } catch (const quor::sms::PduError&) {
    // Too long: refused before any modem sees it.
  }
  return 0;
}
