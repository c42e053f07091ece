#include "Encodings.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "Utf8.h"

namespace quor::text {
namespace {

// iconv handles carry conversion state, so every thread keeps its own; opening
// one per call would cost more than most of the conversions themselves.
Converter& CachedConverter(Encoding from, Encoding to) {
  thread_local std::unique_ptr<Converter> cache[3][3];
  auto& slot = cache[static_cast<int>(from)][static_cast<int>(to)];
  if (!slot) slot = std::make_unique<Converter>(from, to);
  return *slot;
}

std::string Convert(Encoding from, Encoding to, std::string_view input, OnError onError) {
  return CachedConverter(from, to).Convert(input, onError);
}

// Code page 936 is stateless, one character at a time, so with replacement a
// text's bytes are its characters' bytes in turn. Each character of the first
// plane is converted by iconv the first time any thread meets it and kept
// here: 0 when not yet seen, else 0x10000 | the bytes (one byte below 0x100,
// lead byte high for two). Unmappable characters are kept as iconv's '?'.
std::atomic<std::uint32_t>& GbkEntry(char32_t codePoint) {
  static std::array<std::atomic<std::uint32_t>, 0x10000> table{};
  return table[codePoint];
}

std::uint32_t GbkOf(std::string_view utf8Character, char32_t codePoint) {
  std::atomic<std::uint32_t>& entry = GbkEntry(codePoint);
  std::uint32_t known = entry.load(std::memory_order_relaxed);
  if (known != 0) return known;
  const std::string bytes =
      Convert(Encoding::kUtf8, Encoding::kGbk, utf8Character, OnError::kReplace);
  if (bytes.size() == 1) {
    known = 0x10000 | static_cast<unsigned char>(bytes[0]);
  } else if (bytes.size() == 2) {
    known =
        0x10000 | static_cast<unsigned char>(bytes[0]) << 8 | static_cast<unsigned char>(bytes[1]);
  } else {
    return 0;  // not a one- or two-byte form: never kept, always converted whole
  }
  entry.store(known, std::memory_order_relaxed);
  return known;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8, OnError onError) {
  if (onError != OnError::kReplace) return Convert(Encoding::kUtf8, Encoding::kGbk, utf8, onError);
  // Anything but well-formed text of the first plane goes to iconv whole.
  std::string gbk;
  gbk.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[pos]);
    if (lead < 0x80) {
      gbk.push_back(static_cast<char>(lead));
      ++pos;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(utf8, pos);
    const char32_t codePoint = length == 0 ? 0x10000 : Utf8CodePoint(utf8, pos, length);
    const std::uint32_t known =
        codePoint < 0x10000 ? GbkOf(utf8.substr(pos, length), codePoint) : 0;
    if (known == 0) return Convert(Encoding::kUtf8, Encoding::kGbk, utf8, onError);
    if (known & 0xFF00) gbk.push_back(static_cast<char>(known >> 8 & 0xFF));
    gbk.push_back(static_cast<char>(known & 0xFF));
    pos += length;
  }
  return gbk;
}

std::string GbkToUtf8(std::string_view gbk, OnError onError) {
  return Convert(Encoding::kGbk, Encoding::kUtf8, gbk, onError);
}

std::u16string Utf8ToUtf16(std::string_view utf8, OnError onError) {
  // Well-formed UTF-8 maps onto UTF-16 one code point at a time, with nothing
  // to replace or report; decoding it here spares iconv's per-call setup, which
  // costs more than the short texts of a result set. Anything malformed goes
  // to iconv, which reports or replaces it as the caller asked.
  // Never more code units than bytes; the size is settled at the end.
  std::u16string utf16(utf8.size(), u'\0');
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[pos]);
    if (lead < 0x80) {
      utf16[count++] = lead;
      ++pos;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(utf8, pos);
    if (length == 0) {
      return Utf16FromLeBytes(Convert(Encoding::kUtf8, Encoding::kUtf16Le, utf8, onError));
    }
    const char32_t codePoint = Utf8CodePoint(utf8, pos, length);
    if (codePoint < 0x10000) {
      utf16[count++] = static_cast<char16_t>(codePoint);
    } else {
      utf16[count++] = static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
      utf16[count++] = static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    }
    pos += length;
  }
  utf16.resize(count);
  return utf16;
}

std::string Utf16ToUtf8(std::u16string_view utf16, OnError onError) {
  return Convert(Encoding::kUtf16Le, Encoding::kUtf8, Utf16ToLeBytes(utf16), onError);
}

std::u16string GbkToUtf16(std::string_view gbk, OnError onError) {
  return Utf16FromLeBytes(Convert(Encoding::kGbk, Encoding::kUtf16Le, gbk, onError));
}

std::string Utf16ToGbk(std::u16string_view utf16, OnError onError) {
  return Convert(Encoding::kUtf16Le, Encoding::kGbk, Utf16ToLeBytes(utf16), onError);
}

std::string Utf16ToLeBytes(std::u16string_view utf16) {
  std::string bytes;
  bytes.reserve(utf16.size() * 2);
  for (const char16_t unit : utf16) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

std::u16string Utf16FromLeBytes(std::string_view bytes) {
  if (bytes.size() % 2 != 0) {
    throw TextError("UTF-16LE text of odd length " + std::to_string(bytes.size()),
                    bytes.size() - 1);
  }
  std::u16string utf16;
  utf16.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    utf16.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return utf16;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

}  // namespace quor::text
