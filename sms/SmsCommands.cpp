#include "sms/SmsCommands.h"

#include <algorithm>
#include <cctype>

#include "platform/text/AsciiText.h"

namespace quor::sms {
namespace {

constexpr std::string_view kPlaceholder = "<\?\?\?>";

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool IsWordChar(char c) {
  // Bytes of 0x80 and above count as identifier characters, so a UTF-8 name directly before a word
  // keeps it from standing alone.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Whether `sql` ends with `word` standing alone (no identifier character
// before it).
bool EndsWithWord(std::string_view sql, std::string_view word) {
  if (sql.size() < word.size() || sql.substr(sql.size() - word.size()) != word) return false;
  return sql.size() == word.size() || !IsWordChar(sql[sql.size() - word.size() - 1]);
}

std::string_view TrimmedRight(std::string_view sql) {
  while (!sql.empty() && std::isspace(static_cast<unsigned char>(sql.back()))) sql.remove_suffix(1);
  return sql;
}

bool IsRowCount(std::string_view parameter) {
  // At most nine digits, so the number written after TOP always fits a 32-bit int; an empty
  // parameter is not a row count.
  if (parameter.empty() || parameter.size() > 9) return false;
  return std::all_of(parameter.begin(), parameter.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

// Empty pieces are kept: "a;;b;" gives a, empty, b, empty, and an empty text gives one empty
// piece.
std::vector<std::string> SplitText(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool StartsWithPrefix(std::string_view text, std::string_view prefix) {
  if (prefix.empty() || text.size() < prefix.size()) return false;
  return text::EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::vector<CommandItem> CommandItems(std::string_view text, std::string_view prefix) {
  // Blanks are trimmed before the prefix test, so a message with leading spaces is still a
  // command.
  const std::string trimmed(text::TrimBlanks(text));
  std::vector<CommandItem> items;
  if (!StartsWithPrefix(trimmed, prefix)) return items;
  const std::vector<std::string> pieces = SplitText(trimmed, ';');
  if (pieces.empty() || pieces[0].empty()) return items;
  const std::string upperPrefix = text::AsciiUpper(prefix);
  for (const std::string& piece : pieces) {
    const std::vector<std::string> parts = SplitText(piece, '*');
    // A piece without exactly one '*', or with no keyword, is dropped; an empty parameter, as in
    // 'QTY*', is kept.
    if (parts.size() != 2 || parts[0].empty()) continue;
    CommandItem item{text::AsciiUpper(parts[0]), text::AsciiUpper(parts[1])};
    // Only the first piece carries the prefix. For "#qty*a01;price*b2" with prefix #, the items
    // are QTY/A01 and PRICE/B2, with the leading # cut from the first keyword.
    if (item.keyword.find(upperPrefix) != std::string::npos) {
      item.keyword.erase(0, std::min(upperPrefix.size(), item.keyword.size()));
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::string NormalisedPhone(std::string_view phone) {
  std::string digits;
  for (char c : text::TrimBlanks(phone)) {
    if (c != ' ' && c != '-') digits.push_back(c);
  }
  // '+86 138-1234-5678' loses its blanks and dashes, then +86, giving 13812345678.
  for (std::string_view international : {"+86", "0086"}) {
    if (digits.rfind(international, 0) == 0) return digits.substr(international.size());
  }
  // The 13-digit form '8613812345678' loses its leading 86 in the same way; shorter numbers that
  // begin with 86 keep all their digits.
  if (digits.size() == 13 && digits.rfind("861", 0) == 0) return digits.substr(2);
  return digits;
}

bool SamePhone(std::string_view a, std::string_view b) {
  const std::string left = NormalisedPhone(a);
  // Two empty or all-blank numbers never match, so one missing phone never equals another.
  return !left.empty() && left == NormalisedPhone(b);
}

BoundStatement BindTemplate(std::string_view sqlTemplate, std::string_view parameter) {
  // The whole template, literals included, is upper-cased first; the parameter itself is left as
  // passed.
  const std::string upper = text::AsciiUpper(sqlTemplate);
  BoundStatement bound;
  std::size_t pos = 0;
  while (pos < upper.size()) {
    const char c = upper[pos];
    if (c == '\'') {
      // Inside a quote, a doubled '' is one quote character of the literal; scanning stops at the
      // closing quote, or at the end of the text when there is none.
      std::size_t end = pos + 1;
      std::string literal;
      while (end < upper.size()) {
        if (upper[end] == '\'' && end + 1 < upper.size() && upper[end + 1] == '\'') {
          literal.push_back('\'');
          end += 2;
          continue;
        }
        if (upper[end] == '\'') break;
        literal.push_back(upper[end++]);
      }
      const std::size_t stop = std::min(end + 1, upper.size());
      if (literal.find(kPlaceholder) != std::string::npos) {
        // The whole literal becomes the parameter, its N prefix (a Unicode
        // literal) included: parameters are Unicode already.
        if (EndsWithWord(bound.sql, "N")) bound.sql.pop_back();
        bound.sql += "?";
        bound.values.push_back(ReplaceAll(literal, kPlaceholder, parameter));
      } else {
        // A literal without a placeholder is copied as written, with its quotes and doubled quotes
        // unchanged.
        bound.sql.append(upper, pos, stop - pos);
      }
      pos = stop;
      continue;
    }
    if (upper.compare(pos, kPlaceholder.size(), kPlaceholder) == 0) {
      if (EndsWithWord(TrimmedRight(bound.sql), "TOP")) {
        // TOP takes no bare parameter: a row count is written as its digits,
        // anything else goes in parentheses and fails as SQL Server sees fit.
        if (IsRowCount(parameter)) {
          bound.sql.append(parameter);
        } else {
          bound.sql += "(?)";
          bound.values.emplace_back(parameter);
        }
      } else {
        bound.sql += "?";
        bound.values.emplace_back(parameter);
      }
      pos += kPlaceholder.size();
      continue;
    }
    bound.sql.push_back(c);
    ++pos;
  }
  return bound;
}

}  // namespace quor::sms
