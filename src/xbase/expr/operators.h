#pragma once
// Operator nodes. Operand kinds known at compile time pick a typed node and
// are checked now; an operand of unknown kind defers the check to evaluation.
#include <string_view>

#include "xbase/expr/expr_node.h"

namespace xbase::expr_detail {

// op: + - * / % ** ^ = == != <> # < <= > >= $ .AND. .OR.
NodePtr makeBinary(const Context& ctx, std::string_view op, NodePtr left, NodePtr right);
NodePtr makeNot(const Context& ctx, NodePtr operand);
NodePtr makeNegate(const Context& ctx, NodePtr operand);

}  // namespace xbase::expr_detail
