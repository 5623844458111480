/*
 * Splits the expression text into tokens, each with its 1-based position, in one pass from left to
 * right. Each turn of the loop skips white space and picks a branch by the next character; a dot
 * can open a word such as .AND. or a number such as .5, told apart by what follows it. Identifiers
 * come out in upper case, while text literals keep their case. Malformed input ends in a compile
 * error that gives the position.
 */
#include "xbase/expr/lexer.h"

#include <cstdlib>

#include "xbase/core/codepage.h"
#include "xbase/core/date.h"

namespace xbase::expr_detail {

namespace {

bool identStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void fail(const Context& ctx, std::size_t pos, const std::string& what) {
  compileError(ctx, what + " at position " + std::to_string(pos + 1));
}

// .T. .F. .Y. .N. .AND. .OR. .NOT. starting at s[i] == '.'; 0 when none.
std::size_t dotWord(std::string_view s, std::size_t i, std::string& word) {
  // For ".AND." at i = 0 the scan stops at j = 4 and the result is 5, the length with both dots.
  std::size_t j = i + 1;
  while (j < s.size() && identStart(s[j])) ++j;
  if (j == i + 1 || j >= s.size() || s[j] != '.') return 0;
  word = upper(s.substr(i + 1, j - i - 1));
  if (word == "T" || word == "F" || word == "Y" || word == "N" || word == "AND" || word == "OR" || word == "NOT")
    return j + 1 - i;
  return 0;
}

}  // namespace

std::vector<Token> tokenize(const Context& ctx) {
  const std::string_view s = ctx.text;
  std::vector<Token> out;
  std::size_t i = 0;
  while (true) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    Token t;
    t.pos = i + 1;
    // The otherwise untouched token marks the end, so even an empty text yields one token.
    if (i >= s.size()) {
      out.push_back(t);
      return out;
    }
    const char c = s[i];
    std::string word;
    if (identStart(c)) {
      std::size_t j = i;
      while (j < s.size() && identChar(s[j])) ++j;
      t.kind = Tok::Ident;
      t.text = upper(s.substr(i, j - i));
      i = j;
    } else if (c == '.' && dotWord(s, i, word) != 0) {
      i += dotWord(s, i, word);
      if (word == "T" || word == "Y") {
        t.kind = Tok::True;
      } else if (word == "F" || word == "N") {
        t.kind = Tok::False;
      } else {
        t.kind = Tok::Op;
        t.text = "." + word + ".";
      }
    } else if (digit(c) || (c == '.' && i + 1 < s.size() && digit(s[i + 1]))) {
      std::size_t j = i;
      while (j < s.size() && digit(s[j])) ++j;
      // In 1.AND. the dot belongs to the operator, so a dot followed by a letter is not taken into
      // the number.
      if (j < s.size() && s[j] == '.' && !(j + 1 < s.size() && identStart(s[j + 1]))) {
        ++j;
        while (j < s.size() && digit(s[j])) ++j;
      }
      t.kind = Tok::Number;
      // strtod needs a terminated string, which a slice of the text is not.
      t.number = std::strtod(std::string(s.substr(i, j - i)).c_str(), nullptr);
      i = j;
    } else if (c == '"' || c == '\'' || c == '[') {
      const char close = c == '[' ? ']' : c;
      // There is no escape: the first closing mark ends the literal, so text holding one kind of
      // quote must be enclosed in another.
      const std::size_t end = s.find(close, i + 1);
      if (end == std::string_view::npos) fail(ctx, i, "unterminated text literal");
      t.kind = Tok::String;
      t.text = std::string(s.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '{' && i + 1 < s.size() && s[i + 1] == '^') {
      // {^yyyy-mm-dd}
      const std::size_t end = s.find('}', i);
      if (end == std::string_view::npos) fail(ctx, i, "unterminated date literal");
      std::string_view body = s.substr(i + 2, end - i - 2);
      int part[3] = {0, 0, 0}, k = 0, digits = 0;
      // Blanks are skipped. A separator needs a digit before it and k counts separators, so
      // 2024-02-29 ends with k = 2 and digits = 2.
      for (char ch : body) {
        if (digit(ch) && k < 3) {
          part[k] = part[k] * 10 + (ch - '0');
          ++digits;
        } else if ((ch == '-' || ch == '/' || ch == '.') && digits > 0) {
          ++k;
          digits = 0;
        } else if (ch != ' ') {
          fail(ctx, i, "bad date literal");
        }
      }
      t.kind = Tok::Date;
      if (k != 2 || digits == 0) fail(ctx, i, "bad date literal");
      Date d = makeDate(part[0], part[1], part[2]);
      if (d.empty()) fail(ctx, i, "bad date literal");
      // The day number travels in the numeric member of the token.
      t.number = d.jdn;
      i = end + 1;
    } else {
      // Two-character operators are tried before single ones; otherwise <= would come out as < and
      // =. At the end of the text substr yields just one character, so nothing beyond it is read.
      auto two = [&](const char* op) { return s.substr(i, 2) == op; };
      t.kind = Tok::Op;
      if (c == '(') {
        t.kind = Tok::LParen;
        ++i;
      } else if (c == ')') {
        t.kind = Tok::RParen;
        ++i;
      } else if (c == ',') {
        t.kind = Tok::Comma;
        ++i;
      } else if (two("->")) {
        t.kind = Tok::Arrow;
        i += 2;
      } else if (two("==") || two("!=") || two("<>") || two("<=") || two(">=") || two("**")) {
        t.text = std::string(s.substr(i, 2));
        i += 2;
      } else if (std::string_view("+-*/%^=<>#$!").find(c) != std::string_view::npos) {
        t.text = std::string(1, c);
        ++i;
      } else {
        fail(ctx, i, std::string("unexpected character '") + c + "'");
      }
    }
    out.push_back(std::move(t));
  }
}

}  // namespace xbase::expr_detail
