#pragma once
// The built-in functions: UPPER, DTOS, STR, SUBSTR, IIF and the rest.
#include <string_view>
#include <vector>

#include "xbase/expr/expr_node.h"

namespace xbase::expr_detail {

// argFields[i] is the field behind argument i when that argument is a bare
// field (STR(field) takes its width and decimals), else nullptr.
// Throws a compile error for an unknown name or wrong arguments.
NodePtr makeCall(const Context& ctx, const ExprEnv& env, std::string_view name, NodeList args,
                 const std::vector<const FieldDesc*>& argFields);

}  // namespace xbase::expr_detail
