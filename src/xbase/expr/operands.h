#pragma once
// Leaves of the expression tree: constants, table fields and memory variables.
#include <string>
#include <string_view>

#include "xbase/expr/expr_node.h"

namespace xbase::expr_detail {

NodePtr makeConstant(const Context& ctx, Value v);

// A field of `env` at `index`; the node reads env's current record, or a blank
// record while ctx.blankMode is set.
NodePtr makeField(const Context& ctx, const ExprEnv& env, int index);

// A memory variable looked up by name at every evaluation.
NodePtr makeMemvar(const Context& ctx, const ExprEnv& env, std::string name);

}  // namespace xbase::expr_detail
