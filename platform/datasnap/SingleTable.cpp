/*
 * Decides whether a SQL statement reads the rows of exactly one table by splitting it into tokens
 * and matching them against a narrow grammar. Tokenize splits the text into words, bracketed or
 * double-quoted names, digit runs, single-quoted strings and one-character punctuation. It refuses
 * comments and unclosed quotes outright. SingleTableOf then takes, in order: SELECT, an optional
 * TOP with a bare number, either a star or a comma list of dotted names, FROM, a dotted table
 * name, and an optional WITH (NOLOCK). It lets a WHERE or ORDER tail through only when the tail
 * holds no semicolon and none of its listed keywords. NamesDatabase counts the unbracketed dots in
 * the name SingleTableOf returns.
 */
#include "SingleTable.h"

#include <array>
#include <vector>

#include "platform/text/AsciiText.h"

namespace quor::datasnap {
namespace {

enum class TokenKind { kWord, kQuotedName, kNumber, kString, kPunct };

// text is the exact slice of the statement, quotes included, so a table name goes back to the
// caller as it was written.
struct Token {
  TokenKind kind;
  std::string text;
};

// Bytes from 0x80 up count as word characters, so multibyte UTF-8 letters stay inside one word.
// "#tmp" and "@v" each tokenize as a single word.
bool IsWordStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '#' || c == '@' ||
         u >= 0x80;
}

// Digits and '$' may continue a word but not begin one, so "1abc" becomes the number "1" followed
// by the word "abc".
bool IsWordChar(char c) {
  return IsWordStart(c) || (c >= '0' && c <= '9') || c == '$';
}

// nullopt for text the parser does not take at all (comments, unclosed quotes).
std::optional<std::vector<Token>> Tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++pos;
    } else if (text.compare(pos, 2, "--") == 0 || text.compare(pos, 2, "/*") == 0) {
      return std::nullopt;
    } else if (IsWordStart(c)) {
      const std::size_t start = pos;
      while (pos < text.size() && IsWordChar(text[pos])) ++pos;
      tokens.push_back({TokenKind::kWord, std::string(text.substr(start, pos - start))});
    } else if (c >= '0' && c <= '9') {
      const std::size_t start = pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
      tokens.push_back({TokenKind::kNumber, std::string(text.substr(start, pos - start))});
    } else if (c == '[' || c == '"' || c == '\'') {
      // A doubled closer is an escaped character and the scan goes on. For "[a]]b]", the ']' at
      // index 2 is followed by ']', so pos skips both; the ']' at index 5 then ends the token.
      const char close = c == '[' ? ']' : c;
      const std::size_t start = pos++;
      for (;;) {
        if (pos >= text.size()) return std::nullopt;
        if (text[pos] == close) {
          if (pos + 1 < text.size() && text[pos + 1] == close) {
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        ++pos;
      }
      // Only single quotes make a string; bracketed and double-quoted text both become names,
      // though IsNamePart accepts only the bracketed form.
      tokens.push_back({c == '\'' ? TokenKind::kString : TokenKind::kQuotedName,
                        std::string(text.substr(start, pos - start))});
    } else {
      // Each other character, such as '.', ',', '*', '(' or ';', is its own token.
      tokens.push_back({TokenKind::kPunct, std::string(1, c)});
      ++pos;
    }
  }
  // Empty or blank input gives an empty vector rather than nullopt; SingleTableOf then refuses it
  // at the SELECT check.
  return tokens;
}

bool IsKeyword(const Token& token, std::string_view keyword) {
  return token.kind == TokenKind::kWord && text::EqualsIgnoringAsciiCase(token.text, keyword);
}

bool IsPunct(const Token& token, char c) {
  return token.kind == TokenKind::kPunct && token.text.size() == 1 && token.text[0] == c;
}

// Words that make a statement something other than rows of one table.
constexpr std::array<std::string_view, 21> kReserved = {
    "SELECT",  "FROM",   "WHERE", "ORDER",    "BY",     "JOIN",      "UNION",
    "GROUP",   "HAVING", "INTO",  "DISTINCT", "EXCEPT", "INTERSECT", "FOR",
    "COMPUTE", "OPTION", "AS",    "CROSS",    "APPLY",  "PIVOT",     "TOP"};

bool IsReserved(const Token& token) {
  for (const std::string_view word : kReserved) {
    if (IsKeyword(token, word)) return true;
  }
  return false;
}

// A reserved word cannot be a name part, so "SELECT a FROM FROM" fails. A quoted-name token always
// holds at least its opening character, so text[0] exists.
bool IsNamePart(const Token& token) {
  return (token.kind == TokenKind::kWord && !IsReserved(token)) ||
         (token.kind == TokenKind::kQuotedName && token.text[0] == '[');
}

// A dotted name of up to `maxParts` parts starting at tokens[pos]; pos moves past it.
std::optional<std::string> DottedName(const std::vector<Token>& tokens, std::size_t& pos,
                                      std::size_t maxParts) {
  // Parts and dots are joined as written, brackets kept, for example "dbo.[Goods]".
  std::string name;
  for (std::size_t part = 0; part < maxParts; ++part) {
    if (pos >= tokens.size() || !IsNamePart(tokens[pos])) return std::nullopt;
    name += tokens[pos++].text;
    if (pos < tokens.size() && IsPunct(tokens[pos], '.')) {
      name += '.';
      ++pos;
    } else {
      return name;
    }
  }
  // Reaching this point means a dot followed the last allowed part. With maxParts 3, "a.b.c.d"
  // builds "a.b.c." and returns nullopt here.
  return std::nullopt;
}

}  // namespace

// Dots inside brackets do not count, and "]]" inside them does not end the bracket. So "[a.b].c"
// has one dot and "x.y.z" has two; two or more means a database part comes before schema and
// table.
bool NamesDatabase(std::string_view tableName) {
  std::size_t dots = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < tableName.size(); ++i) {
    const char c = tableName[i];
    if (quoted) {
      if (c == ']') {
        if (i + 1 < tableName.size() && tableName[i + 1] == ']') {
          ++i;
        } else {
          quoted = false;
        }
      }
    } else if (c == '[') {
      quoted = true;
    } else if (c == '.') {
      ++dots;
    }
  }
  return dots >= 2;
}

std::optional<std::string> SingleTableOf(std::string_view statement) {
  const std::optional<std::vector<Token>> parsed = Tokenize(statement);
  if (!parsed) return std::nullopt;
  const std::vector<Token>& tokens = *parsed;
  std::size_t pos = 0;
  if (pos >= tokens.size() || !IsKeyword(tokens[pos++], "SELECT")) return std::nullopt;
  // TOP must be followed by a bare digit run, so "TOP (5)" is refused.
  if (pos < tokens.size() && IsKeyword(tokens[pos], "TOP")) {
    ++pos;
    if (pos >= tokens.size() || tokens[pos].kind != TokenKind::kNumber) return std::nullopt;
    ++pos;
  }
  // A star must stand alone: "*, a" leaves a ',' where FROM is required.
  if (pos < tokens.size() && IsPunct(tokens[pos], '*')) {
    ++pos;
  } else {
    for (;;) {
      // An expression, alias or function call leaves a token that is neither ',' nor FROM, so the
      // FROM check below fails.
      if (!DottedName(tokens, pos, 4)) return std::nullopt;
      if (pos < tokens.size() && IsPunct(tokens[pos], ',')) {
        ++pos;
        continue;
      }
      break;
    }
  }
  if (pos >= tokens.size() || !IsKeyword(tokens[pos++], "FROM")) return std::nullopt;
  // At most database.schema.table.
  std::optional<std::string> table = DottedName(tokens, pos, 3);
  if (!table) return std::nullopt;
  // pos + 3 < size ensures four tokens remain before they are indexed. A shorter "WITH (NOLOCK"
  // skips this block and then fails at the WHERE/ORDER check.
  if (pos + 3 < tokens.size() && IsKeyword(tokens[pos], "WITH")) {
    if (!IsPunct(tokens[pos + 1], '(') || !IsKeyword(tokens[pos + 2], "NOLOCK") ||
        !IsPunct(tokens[pos + 3], ')')) {
      return std::nullopt;
    }
    pos += 4;
  }
  if (pos == tokens.size()) return table;
  // A second table after a comma, an alias or a JOIN directly after the table stops here.
  if (!IsKeyword(tokens[pos], "WHERE") && !IsKeyword(tokens[pos], "ORDER")) return std::nullopt;
  // The tail is scanned, not parsed, and only word tokens are compared. "WHERE Name = 'select'"
  // passes because the string is one kString token, while "WHERE Id IN (SELECT ...)" fails.
  for (std::size_t i = pos + 1; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (IsPunct(token, ';')) return std::nullopt;
    if (token.kind != TokenKind::kWord) continue;
    for (const std::string_view word :
         {"SELECT", "JOIN", "UNION", "GROUP", "HAVING", "INTO", "EXCEPT", "INTERSECT", "FOR",
          "COMPUTE", "OPTION", "APPLY", "PIVOT", "FROM"}) {
      if (IsKeyword(token, word)) return std::nullopt;
    }
  }
  return table;
}

}  // namespace quor::datasnap
