#pragma once
// Splits expression text into tokens.
#include <string>
#include <string_view>
#include <vector>

#include "xbase/expr/expr_node.h"

namespace xbase::expr_detail {

enum class Tok { Ident, Number, String, Date, True, False, Op, LParen, RParen, Comma, Arrow, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // identifier (upper case), operator (.AND. etc. upper case), string contents
  double number = 0;
  std::size_t pos = 0;  // 1-based position in the expression, for messages
};

std::vector<Token> tokenize(const Context& ctx);

}  // namespace xbase::expr_detail
