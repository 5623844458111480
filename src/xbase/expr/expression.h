#pragma once
// xBase expressions compiled once against an ExprEnv into a tree with field
// positions resolved; evaluated many times against the env's current record.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/core/value.h"
#include "xbase/expr/expr_env.h"

namespace xbase {

namespace expr_detail {
struct Program;
}

class Expression {
 public:
  // Throws xbase::Error("compile expression", <table name>, ...) on an unknown
  // function, unknown field or syntax error; the description quotes the text.
  static Expression compile(std::string_view text, ExprEnv& env);

  Expression(Expression&&) noexcept;
  Expression& operator=(Expression&&) noexcept;
  ~Expression();

  Value eval() const;
  // Result kind C N D L, found by evaluating on a blank record.
  char type() const;
  // For C results: the width on a blank record (the index key length).
  int length() const;
  const std::string& text() const;
  // The fields of the table compiled against that the result depends on
  // (0-based, maybe repeated), besides the delete mark, the record number
  // and today's date; nullptr when it also reads a memory variable or a
  // field of another table.
  const std::vector<int>* ownFields() const;
  // Whether the result may change with the record's delete mark alone.
  bool readsDeleteMark() const;

  // Fast paths for keys and conditions: no heap allocation for the common key
  // shapes once `out` has grown to the key length.
  void evalText(std::string& out) const;  // replaces out with the text result
  bool evalLogical() const;
  double evalNumber() const;
  Date evalDate() const;

 private:
  explicit Expression(std::unique_ptr<expr_detail::Program> p);
  std::unique_ptr<expr_detail::Program> p_;
};

}  // namespace xbase
