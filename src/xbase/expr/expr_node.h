#pragma once
// The compiled form of an expression: a tree of nodes. Every node has a kind
// known at compile time (C N D L), or 'U' when only evaluation tells (memory
// variables, IIF with mixed branches). A node implements the typed method of
// its kind; the defaults bridge through value() so that any node can be asked
// for any kind and fails with a type error when it does not fit.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/core/value.h"
#include "xbase/expr/expr_env.h"

namespace xbase::expr_detail {

// What every node of one expression shares: names for messages, and the
// switch that makes field reads see a blank record.
struct Context {
  std::string text;
  std::string table;
  bool blankMode = false;
  // Noted while parsing: the fields of the expression's own table that it
  // reads (0-based), and whether it also reads a memory variable or a field
  // of another table.
  mutable std::vector<int> ownFields;
  mutable bool readsElsewhere = false;
  // Whether it calls DELETED(): its result may then change with the delete
  // mark alone.
  mutable bool readsDeleteMark = false;
};

[[noreturn]] void evalError(const Context& ctx, const std::string& what);
[[noreturn]] void compileError(const Context& ctx, const std::string& what);

const char* kindName(char kind);

class Node {
 public:
  Node(const Context& ctx, char kind) : ctx_(ctx), kind_(kind) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  char kind() const { return kind_; }
  const Context& ctx() const { return ctx_; }

  // Appends the text result to out.
  virtual void text(std::string& out) const;
  virtual double number() const;
  virtual Date date() const;
  virtual bool logical() const;
  virtual Value value() const;
  // The stored YYYYMMDD bytes when this is a D field (DTOS copies them once
  // they check out as a valid date).
  virtual const uint8_t* rawDate() const { return nullptr; }
  // A constant's value can be folded at compile time.
  virtual bool constant() const { return false; }

 protected:
  [[noreturn]] void typeError(char wanted, char got) const;

 private:
  const Context& ctx_;
  char kind_;
};

using NodePtr = std::unique_ptr<Node>;
using NodeList = std::vector<NodePtr>;

// Text comparison with SET EXACT off: the left side counts only over the
// length of the right side, so a = b holds when a begins with b. exact=true
// compares whole texts (==).
int compareText(std::string_view a, std::string_view b, bool exact);

bool blankText(std::string_view s);

}  // namespace xbase::expr_detail
