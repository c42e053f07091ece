/*
 * Checks the conversions among UTF-8, code page 936 and UTF-16. One table holds the same text in
 * every form and is converted both ways; another holds malformed or unconvertible input, each case
 * run once with OnError::kThrow for the TextError offset and message and once with
 * OnError::kReplace for the '?' result. The UTF-8 paths are compared against Converter for every
 * code point. Further tests cover long input, recovery after a failure, little-endian wire bytes,
 * UTF-8 validity and conversion from several threads at once.
 */
#include "Encodings.h"

#include "Converter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quor::text {
namespace {

using namespace std::string_literals;

// The same text in the three forms the server meets; gbk is absent for text that
// code page 936 cannot hold.
struct SameText {
  const char* name;
  std::string utf8;
  std::optional<std::string> gbk;
  std::u16string utf16;
};

// Each row must convert exactly both ways; the s suffix keeps the embedded nul inside the string
// instead of ending it there.
const std::vector<SameText> kSameTexts = {
    {"empty", "", ""s, u""},
    {"ascii", "Port 211", "Port 211"s, u"Port 211"},
    {"chinese", "网络服务器", "\xCD\xF8\xC2\xE7\xB7\xFE\xCE\xF1\xC6\xF7"s,
     u"\u7F51\u7EDC\u670D\u52A1\u5668"},
    {"caption", "提示", "\xCC\xE1\xCA\xBE"s, u"\u63D0\u793A"},
    {"euro sign is 0x80 in code page 936", "€", "\x80"s, u"\u20AC"},
    {"mixed", "瓦拓€,5é", "\xCD\xDF\xCD\xD8\x80,5\xA8\xA6"s, u"\u74E6\u62D3\u20AC,5\u00E9"},
    {"embedded nul", "a\0b"s, "a\0b"s, u"a\0b"s},
    {"surrogate pair", "a😀z", std::nullopt, u"a\xD83D\xDE00z"},
};

TEST(Encodings, SameTextConvertsBetweenAllFormsBothWays) {
  for (const auto& c : kSameTexts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    // Only rows with a gbk form test the four code page 936 directions.
    if (c.gbk) {
      EXPECT_EQ(Utf8ToGbk(c.utf8), *c.gbk);
      EXPECT_EQ(GbkToUtf8(*c.gbk), c.utf8);
      EXPECT_EQ(Utf16ToGbk(c.utf16), *c.gbk);
      EXPECT_EQ(GbkToUtf16(*c.gbk), c.utf16);
    }
  }
}

enum class Direction { kUtf8ToGbk, kGbkToUtf8, kUtf8ToUtf16, kUtf16ToUtf8, kUtf16ToGbk };

// Runs one direction with UTF-16 carried as little-endian bytes so one table
// holds every direction.
std::string Convert(Direction direction, const std::string& input, OnError onError) {
  // The UTF-16 input is decoded only in the directions that need it, since Utf16FromLeBytes throws
  // on an odd byte count.
  const auto utf16In = [&] { return Utf16FromLeBytes(input); };
  switch (direction) {
    case Direction::kUtf8ToGbk:
      return Utf8ToGbk(input, onError);
    case Direction::kGbkToUtf8:
      return GbkToUtf8(input, onError);
    case Direction::kUtf8ToUtf16:
      return Utf16ToLeBytes(Utf8ToUtf16(input, onError));
    case Direction::kUtf16ToUtf8:
      return Utf16ToUtf8(utf16In(), onError);
    case Direction::kUtf16ToGbk:
      return Utf16ToGbk(utf16In(), onError);
  }
  // Reached only for a value outside the enumerators, and keeps every path returning a string.
  return {};
}

// One failing input with both expected outcomes; the offset counts bytes of the input even when
// that input is UTF-16.
struct BadText {
  const char* name;
  Direction direction;
  std::string input;
  std::size_t offset;       // where kThrow reports the fault
  std::string messagePart;  // what the message must say
  std::string replaced;     // the kReplace result
};

// Replaced output in the UTF-16 directions is little-endian bytes, so each '?' appears as "?\0".
// In the Thai case the offset is 3 because the character before it takes three UTF-8 bytes; for
// the lone high surrogate the bad unit is the second one, so it starts at byte 2.
const std::vector<BadText> kBadTexts = {
    {"stray byte in UTF-8", Direction::kUtf8ToGbk, "a\xFFz", 1, "invalid UTF-8 at byte 1", "a?z"},
    {"truncated UTF-8 at the end", Direction::kUtf8ToGbk, "ab\xE4\xB8", 2, "invalid UTF-8", "ab??"},
    {"overlong UTF-8", Direction::kUtf8ToUtf16, "\xC0\xAF", 0, "invalid UTF-8", "?\0?\0"s},
    {"UTF-8 encoded surrogate", Direction::kUtf8ToUtf16, "x\xED\xA0\x80", 1, "invalid UTF-8",
     "x\0?\0?\0?\0"s},
    {"beyond U+10FFFF", Direction::kUtf8ToUtf16, "\xF4\x90\x80\x80", 0, "invalid UTF-8",
     "?\0?\0?\0?\0"s},
    {"emoji has no code page 936 form", Direction::kUtf8ToGbk, "a😀b", 1,
     "U+1F600 at byte 1 has no code page 936 form", "a?b"},
    {"Thai has no code page 936 form", Direction::kUtf8ToGbk, "中ฒ", 3,
     "U+0E12 at byte 3 has no code page 936 form", "\xD6\xD0?"},
    {"lone high surrogate", Direction::kUtf16ToUtf8, "a\0\x00\xD8z\0"s, 2,
     "unpaired UTF-16 surrogate at byte 2", "a?z"},
    {"lone low surrogate", Direction::kUtf16ToUtf8, "\x00\xDC"s, 0, "unpaired UTF-16 surrogate",
     "?"},
    {"high surrogate at the end", Direction::kUtf16ToUtf8, "a\0\x3D\xD8"s, 2,
     "unpaired UTF-16 surrogate", "a?"},
    {"surrogate pair has no code page 936 form", Direction::kUtf16ToGbk, "\x3D\xD8\x00\xDEz\0"s, 0,
     "U+1F600 at byte 0 has no code page 936 form", "?z"},
    {"byte 0xFF is not code page 936", Direction::kGbkToUtf8, "a\xFF", 1,
     "invalid code page 936 sequence at byte 1", "a?"},
    {"lead byte before a space", Direction::kGbkToUtf8, "\x81 x", 0, "invalid code page 936",
     "? x"},
    {"unassigned double-byte code", Direction::kGbkToUtf8, "\xA1\x40z", 0, "invalid code page 936",
     "?z"},
    {"lead byte at the end", Direction::kGbkToUtf8, "ok\x81", 2, "invalid code page 936", "ok?"},
};

TEST(Encodings, BadInputThrowsWithOffsetOrIsReplacedByQuestionMarks) {
  for (const auto& c : kBadTexts) {
    SCOPED_TRACE(c.name);
    try {
      Convert(c.direction, c.input, OnError::kThrow);
      ADD_FAILURE() << "no TextError";
    } catch (const TextError& error) {
      EXPECT_EQ(error.Offset(), c.offset);
      EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos) << error.what();
    }
    // The same input then runs with kReplace, so a throw in the first pass must not spoil the
    // second.
    EXPECT_EQ(Convert(c.direction, c.input, OnError::kReplace), c.replaced);
  }
}

TEST(Encodings, ConverterRecoversAfterAFailedConversion) {
  // Each failed call is followed by a good one in the same direction, so a failure must not leave
  // state that breaks the next call.
  EXPECT_THROW(Utf8ToGbk("\xFF"), TextError);
  EXPECT_EQ(Utf8ToGbk("中"), "\xD6\xD0");
  EXPECT_THROW(Utf16ToUtf8(u"\xD800"), TextError);
  EXPECT_EQ(Utf16ToUtf8(u"\u4E2D"), "中");
}

TEST(Encodings, LongTextCrossesConversionBufferBoundaries) {
  std::string utf8;
  std::string gbk;
  // Each round adds 7 UTF-8 bytes (3 + 3 + 1), so 5000 rounds give 35000 bytes before the trailing
  // bad byte, which must become the single '?'.
  for (int i = 0; i < 5000; ++i) {
    utf8 += "中€z";
    gbk += "\xD6\xD0\x80z";
  }
  utf8 += "\xFF";
  gbk += "?";
  EXPECT_EQ(Utf8ToGbk(utf8, OnError::kReplace), gbk);
  // substr drops the bad last byte, so the round trip must give back the good text unchanged.
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(utf8.substr(0, utf8.size() - 1))),
            utf8.substr(0, utf8.size() - 1));
}

// Well-formed UTF-8 is decoded without iconv; every scalar value must come out
// as iconv itself would write it, including the surrogate pairs of the planes
// above the first.
TEST(Encodings, Utf8ToUtf16AgreesWithIconvForEveryCodePoint) {
  std::string utf8;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogate code points are skipped because they are not scalar values and UTF-8 may not
    // encode them.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      // E.g. U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (c >> 18));
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  Converter iconvUtf16(Encoding::kUtf8, Encoding::kUtf16Le);
  const std::string expected = iconvUtf16.Convert(utf8, OnError::kThrow);
  // Code points below 0x10000 minus the 0x800 surrogates take one unit each, 63488 in all, and the
  // 0x100000 above take two each, 2097152; 2160640 units at two bytes are 4321280 bytes.
  ASSERT_EQ(expected.size(), (0x10000 - 0x800 + 2 * 0x100000) * 2);
  // EXPECT_TRUE with == reports only the expression on failure instead of printing both
  // multi-megabyte strings.
  EXPECT_TRUE(Utf16ToLeBytes(Utf8ToUtf16(utf8)) == expected);
}

// Characters of the first plane are converted to code page 936 one at a time
// and remembered; each must come out as iconv writes it, alone and inside a
// text, with '?' for those code page 936 lacks.
TEST(Encodings, Utf8ToGbkAgreesWithIconvForEveryCharacterOfTheFirstPlane) {
  Converter iconvGbk(Encoding::kUtf8, Encoding::kGbk);
  Converter toUtf8(Encoding::kUtf16Le, Encoding::kUtf8);
  std::string all;
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::u16string unit(1, static_cast<char16_t>(c));
    // The UTF-8 for each character comes from the Converter, not from the code under test.
    const std::string utf8 = toUtf8.Convert(Utf16ToLeBytes(unit), OnError::kThrow);
    // ASSERT stops at the first character that disagrees and prints its code point in hex.
    ASSERT_EQ(Utf8ToGbk(utf8, OnError::kReplace), iconvGbk.Convert(utf8, OnError::kReplace))
        << "U+" << std::hex << static_cast<unsigned>(c);
    all += utf8;
    // The 'x' after each character checks the same results inside running text.
    all += 'x';
  }
  EXPECT_TRUE(Utf8ToGbk(all, OnError::kReplace) == iconvGbk.Convert(all, OnError::kReplace));
  // Past the first plane and in malformed text iconv decides, as before.
  EXPECT_EQ(Utf8ToGbk("中😀\xFFz", OnError::kReplace), "\xD6\xD0??z");
}

TEST(Encodings, Utf16WireBytesAreLittleEndian) {
  // U+4E2D is written low byte first, 0x2D then 0x4E, and z as 'z' followed by a nul.
  EXPECT_EQ(Utf16ToLeBytes(u"\u4E2Dz"), "\x2D\x4Ez\0"s);
  EXPECT_EQ(Utf16FromLeBytes("\x2D\x4Ez\0"s), u"\u4E2Dz");
  EXPECT_THROW(Utf16FromLeBytes("abc"), TextError);
}

TEST(Encodings, Utf8ValidityFollowsTheUnicodeTable) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"中文€😀", true},
      {"\x80", false},
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},
      {"\xED\xBF\xBF", false},
      {"\xEE\x80\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xF5\x80\x80\x80", false},
      {"\xE4\xB8", false},
  };
  // Each string is paired with whether IsValidUtf8 must accept it; the empty string counts as
  // valid.
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << "case: " << testing::PrintToString(c.text);
  }
}

TEST(Encodings, ThreadsConvertAtTheSameTimeWithoutMixingState) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counters need no lock.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      // Each thread converts a different text, so state mixed between threads would show as a
      // wrong round trip.
      const std::string utf8 = "线程" + std::to_string(t) + "€";
      for (int i = 0; i < 2000; ++i) {
        // Each round also replaces a bad byte, so failing and good conversions interleave across
        // threads.
        if (GbkToUtf8(Utf8ToGbk(utf8)) != utf8 || Utf16ToUtf8(Utf8ToUtf16(utf8)) != utf8 ||
            Utf8ToGbk("\xFF", OnError::kReplace) != "?") {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace quor::text
