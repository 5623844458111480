#pragma once
// Turns expression text into a node tree, resolving fields against the env.
#include "xbase/expr/expr_node.h"

namespace xbase::expr_detail {

NodePtr parse(const Context& ctx, ExprEnv& env);

}  // namespace xbase::expr_detail
