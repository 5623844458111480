/*
 * Holds the error helpers, the text comparison and the default evaluation methods of Node. A typed
 * method such as number() asks value() and checks the kind it gets, while value() calls the typed
 * method for the node's kind. The two sides call each other, so a node must override either its
 * own kind's typed method or value(), or the calls never end.
 */
#include "xbase/expr/expr_node.h"

#include <algorithm>

#include "xbase/core/codepage.h"
#include "xbase/core/error.h"

namespace xbase::expr_detail {

void evalError(const Context& ctx, const std::string& what) {
  throw Error("evaluate expression", ctx.table, what + " in " + ctx.text);
}

void compileError(const Context& ctx, const std::string& what) {
  throw Error("compile expression", ctx.table, what + " in " + ctx.text);
}

const char* kindName(char kind) {
  switch (kind) {
    case 'C': return "text";
    case 'N': return "number";
    case 'D': return "date";
    case 'L': return "logical";
    case 'U': return "nothing";
    default: return "list or block";
  }
}

void Node::typeError(char wanted, char got) const {
  evalError(ctx_, std::string("type mismatch: ") + kindName(wanted) + " expected, got " + kindName(got));
}

void Node::text(std::string& out) const {
  Value v = value();
  if (!v.isText()) typeError('C', v.kind());
  out += v.text();
}

double Node::number() const {
  Value v = value();
  if (!v.isNumber()) typeError('N', v.kind());
  return v.number();
}

Date Node::date() const {
  Value v = value();
  if (!v.isDate()) typeError('D', v.kind());
  return v.date();
}

bool Node::logical() const {
  Value v = value();
  if (!v.isLogical()) typeError('L', v.kind());
  return v.logical();
}

Value Node::value() const {
  switch (kind_) {
    case 'C': {
      std::string s;
      text(s);
      return Value(std::move(s));
    }
    case 'N': return Value(number());
    case 'D': return Value(date());
    case 'L': return Value(logical());
    // A 'U' node ends up here unless it overrides value().
    default: evalError(ctx_, "internal error: node without a value");
  }
}

int compareText(std::string_view a, std::string_view b, bool exact) {
  // "ABC" against "AB" is cut to "AB" and matches; "AB" against "ABC" is not cut. An empty right
  // side cuts the left to nothing.
  if (!exact && a.size() > b.size()) a = a.substr(0, b.size());
  return Collation::ru1251().compare(a, b);
}

bool blankText(std::string_view s) {
  // Empty text counts as blank, since all_of holds for an empty range.
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

}  // namespace xbase::expr_detail
