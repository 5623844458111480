/*
 * Compiles an expression text into a node tree and runs it through one typed method per result
 * kind. compile() fills the Context, parses, then tries a first measurement on a blank record;
 * type() and length() fall back on measuring again if that failed. Evaluation reads whatever
 * record the environment holds at that moment. A moved-from Expression has no program and may only
 * be assigned to or destroyed.
 */
#include "xbase/expr/expression.h"

#include "xbase/core/error.h"
#include "xbase/expr/expr_node.h"
#include "xbase/expr/parser.h"

namespace xbase {

namespace expr_detail {

// Nodes keep references to ctx, so the Program stays at one heap address while an Expression
// moves, and root, declared after ctx, is destroyed before it.
struct Program {
  Context ctx;
  NodePtr root;
  // Kind and text length on a blank record; found on first need.
  mutable char blankKind = 0;
  mutable int blankLength = 0;

  void measure() const {
    if (blankKind != 0) return;
    // The nodes share this ctx, so one flag switches the whole tree. It must be reset on failure
    // too, or later reads would stay blank.
    auto& mode = const_cast<Context&>(ctx).blankMode;
    mode = true;
    try {
      Value v = root->value();
      mode = false;
      blankLength = v.isText() ? static_cast<int>(v.text().size()) : 0;
      // Set last: a failed evaluation leaves it 0, so the next call measures again.
      blankKind = v.kind();
    } catch (...) {
      mode = false;
      throw;
    }
  }
};

}  // namespace expr_detail

Expression::Expression(std::unique_ptr<expr_detail::Program> p) : p_(std::move(p)) {}
Expression::Expression(Expression&&) noexcept = default;
Expression& Expression::operator=(Expression&&) noexcept = default;
Expression::~Expression() = default;

Expression Expression::compile(std::string_view text, ExprEnv& env) {
  auto p = std::make_unique<expr_detail::Program>();
  // Text and table must be set before parsing, since the lexer reads ctx.text and error messages
  // quote both.
  p->ctx.text = std::string(text);
  p->ctx.table = std::string(env.tableName());
  p->root = expr_detail::parse(p->ctx, env);
  try {
    p->measure();
  } catch (const Error&) {
    // A memory variable that does not exist yet: measured again on demand.
  }
  return Expression(std::move(p));
}

Value Expression::eval() const { return p_->root->value(); }

char Expression::type() const {
  const char k = p_->root->kind();
  if (k != 'C' && k != 'U') return k;
  p_->measure();
  return p_->blankKind;
}

int Expression::length() const {
  p_->measure();
  return p_->blankLength;
}

const std::string& Expression::text() const { return p_->ctx.text; }

const std::vector<int>* Expression::ownFields() const {
  return p_->ctx.readsElsewhere ? nullptr : &p_->ctx.ownFields;
}

bool Expression::readsDeleteMark() const { return p_->ctx.readsDeleteMark; }

void Expression::evalText(std::string& out) const {
  out.clear();
  p_->root->text(out);
}

bool Expression::evalLogical() const { return p_->root->logical(); }

double Expression::evalNumber() const { return p_->root->number(); }

Date Expression::evalDate() const { return p_->root->date(); }

}  // namespace xbase
