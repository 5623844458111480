/*
 * Parses the tokens by recursive descent, with one method per precedence level, each calling the
 * next tighter one for its operands. Nodes are made through the factories as soon as their
 * operands are complete, so kind mismatches surface during parsing. Names are resolved on the way,
 * and the context is told which of the table's own fields are read and whether data from elsewhere
 * is used. The token list has to end with an End token, which stops the loops and makes the
 * lookahead stay in range.
 */
#include "xbase/expr/parser.h"

#include "xbase/expr/functions.h"
#include "xbase/expr/lexer.h"
#include "xbase/expr/operands.h"
#include "xbase/expr/operators.h"

namespace xbase::expr_detail {

namespace {

// Precedence, loosest first: .OR.  .AND.  .NOT./!  comparisons and $
// + -  * / %  ** ^  unary + -  operands.
class Parser {
 public:
  Parser(const Context& ctx, ExprEnv& env) : ctx_(ctx), env_(env), toks_(tokenize(ctx)) {}

  NodePtr parseAll() {
    NodePtr n = orExpr();
    // A complete expression may be followed by leftovers, as in "1 2", which no level consumes.
    if (peek().kind != Tok::End) syntax("unexpected " + describe(peek()));
    return n;
  }

 private:
  // Bounds the recursion so that deep nesting gives an error and does not exhaust the stack. Each
  // pair of parentheses costs two levels, one in unary and one in orExpr, so 99 nested pairs
  // around a number reach exactly 200.
  static constexpr int kMaxDepth = 200;

  const Token& peek() const { return toks_[i_]; }
  // Stays on the last token once there, so peek() remains valid; the list must not be empty.
  const Token& next() { return toks_[i_ < toks_.size() - 1 ? i_++ : i_]; }
  bool isOp(const char* op) const { return peek().kind == Tok::Op && peek().text == op; }

  // Reports the position of the current token, so call it before consuming the offending one.
  [[noreturn]] void syntax(const std::string& what) const {
    compileError(ctx_, "syntax error: " + what + " at position " + std::to_string(peek().pos));
  }
  static std::string describe(const Token& t) {
    switch (t.kind) {
      case Tok::End: return "end of expression";
      case Tok::Ident: return "name " + t.text;
      case Tok::Op: return "operator " + t.text;
      case Tok::RParen: return "')'";
      case Tok::LParen: return "'('";
      case Tok::Comma: return "','";
      case Tok::Arrow: return "'->'";
      default: return "value";
    }
  }

  // Counts one level for as long as it lives. It has to be a named local, or the level would be
  // given back at once.
  struct Depth {
    explicit Depth(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxDepth) p_.syntax("expression nested too deeply");
    }
    ~Depth() { --p_.depth_; }
    Parser& p_;
  };

  NodePtr orExpr() {
    Depth guard(*this);
    NodePtr l = andExpr();
    while (isOp(".OR.")) {
      next();
      l = makeBinary(ctx_, ".OR.", std::move(l), andExpr());
    }
    return l;
  }
  NodePtr andExpr() {
    NodePtr l = notExpr();
    while (isOp(".AND.")) {
      next();
      l = makeBinary(ctx_, ".AND.", std::move(l), notExpr());
    }
    return l;
  }
  // Binds looser than comparisons: .NOT. a = b means .NOT. (a = b). It recurses for repeated
  // operators, hence its own depth guard.
  NodePtr notExpr() {
    if (isOp(".NOT.") || isOp("!")) {
      Depth guard(*this);
      next();
      return makeNot(ctx_, notExpr());
    }
    return relExpr();
  }
  // Comparisons chain from the left, so 1 < 2 < 3 compares a logical with 3 and fails as a type
  // mismatch.
  NodePtr relExpr() {
    NodePtr l = addExpr();
    while (peek().kind == Tok::Op) {
      const std::string& op = peek().text;
      // Any other operator is left for the looser levels to handle.
      if (op != "=" && op != "==" && op != "!=" && op != "<>" && op != "#" && op != "<" && op != "<=" && op != ">" &&
          op != ">=" && op != "$")
        break;
      std::string o = next().text;
      l = makeBinary(ctx_, o, std::move(l), addExpr());
    }
    return l;
  }
  NodePtr addExpr() {
    NodePtr l = mulExpr();
    while (isOp("+") || isOp("-")) {
      std::string o = next().text;
      l = makeBinary(ctx_, o, std::move(l), mulExpr());
    }
    return l;
  }
  NodePtr mulExpr() {
    NodePtr l = powExpr();
    while (isOp("*") || isOp("/") || isOp("%")) {
      std::string o = next().text;
      l = makeBinary(ctx_, o, std::move(l), powExpr());
    }
    return l;
  }
  // Groups from the left: 2 ** 3 ** 2 is 8 ** 2 = 64. The operands are unary, so -2 ** 2 is 4.
  NodePtr powExpr() {
    NodePtr l = unary();
    while (isOp("**") || isOp("^")) {
      next();
      l = makeBinary(ctx_, "**", std::move(l), unary());
    }
    return l;
  }
  NodePtr unary() {
    Depth guard(*this);
    if (isOp("-")) {
      next();
      return makeNegate(ctx_, unary());
    }
    if (isOp("+")) {
      next();
      NodePtr n = unary();
      // Unary plus adds no node; it only insists on a number or an unknown kind.
      if (n->kind() != 'N' && n->kind() != 'U') compileError(ctx_, std::string("type mismatch: +") + kindName(n->kind()));
      return n;
    }
    // Reached when .NOT. follows another operator, as in a = .NOT. b. Here it takes just the next
    // operand, not a whole comparison.
    if (isOp("!") || isOp(".NOT.")) {
      next();
      return makeNot(ctx_, unary());
    }
    return primary();
  }

  void expect(Tok kind, const char* what) {
    if (peek().kind != kind) syntax(std::string(what) + " expected, found " + describe(peek()));
    next();
  }

  NodePtr primary() {
    const Token& t = peek();
    switch (t.kind) {
      case Tok::Number: return makeConstant(ctx_, Value(next().number));
      case Tok::String: return makeConstant(ctx_, Value(next().text));
      // A date token carries its day number in the number member.
      case Tok::Date: return makeConstant(ctx_, Value(Date{static_cast<int32_t>(next().number)}));
      case Tok::True: next(); return makeConstant(ctx_, Value(true));
      case Tok::False: next(); return makeConstant(ctx_, Value(false));
      case Tok::LParen: {
        next();
        NodePtr n = orExpr();
        expect(Tok::RParen, "')'");
        return n;
      }
      case Tok::Ident: return identifier();
      default: syntax("unexpected " + describe(t));
    }
  }

  // A name before '(' is a call and one before -> is an alias. A bare name is tried as a field
  // first, so a field hides a memory variable of the same name.
  NodePtr identifier() {
    const std::string name = next().text;
    if (peek().kind == Tok::LParen) return call(name);
    if (peek().kind == Tok::Arrow) {
      next();
      if (peek().kind != Tok::Ident) syntax("name expected after ->");
      const std::string member = next().text;
      // Not checked for existence here; a missing variable is reported at evaluation.
      if (name == "M" || name == "MEMVAR") return memvar(member);
      if (name == "FIELD" || name == "_FIELD") return field(env_, member);
      const ExprEnv* other = env_.other(name);
      if (!other) compileError(ctx_, "unknown alias " + name);
      return field(*other, member);
    }
    const int index = env_.fieldIndex(name);
    if (index >= 0) return fieldNode(env_, index);
    // Without a prefix the variable must already exist, since nothing else tells it from a
    // misspelt field.
    if (env_.memvar(name)) return memvar(name);
    compileError(ctx_, "unknown field " + name);
  }

  NodePtr field(const ExprEnv& env, const std::string& name) {
    const int index = env.fieldIndex(name);
    if (index < 0) compileError(ctx_, "unknown field " + name);
    return fieldNode(env, index);
  }

  NodePtr fieldNode(const ExprEnv& env, int index) {
    // Compared by address, not by alias. A field used twice is recorded twice.
    if (&env == &env_) ctx_.ownFields.push_back(index);
    else ctx_.readsElsewhere = true;
    return makeField(ctx_, env, index);
  }

  NodePtr memvar(const std::string& name) {
    ctx_.readsElsewhere = true;
    return makeMemvar(ctx_, env_, name);
  }

  // Keeps args and fields in step: entry i of fields is null unless argument i is just a field.
  NodePtr call(const std::string& name) {
    Depth guard(*this);
    expect(Tok::LParen, "'('");
    NodeList args;
    std::vector<const FieldDesc*> fields;
    if (peek().kind != Tok::RParen) {
      while (true) {
        // Must come before orExpr, which consumes the tokens that bareField looks at.
        fields.push_back(bareField());
        args.push_back(orExpr());
        if (peek().kind != Tok::Comma) break;
        // Another argument has to follow, so a trailing comma is a syntax error.
        next();
      }
    }
    expect(Tok::RParen, "')' or ','");
    return makeCall(ctx_, env_, name, std::move(args), fields);
  }

  // The field when the next argument is exactly a field reference.
  const FieldDesc* bareField() const {
    // Looks ahead on a copy of the index, leaving the parser where it is.
    std::size_t j = i_;
    std::string name;
    const ExprEnv* env = &env_;
    if (toks_[j].kind != Tok::Ident) return nullptr;
    if (toks_[j + 1].kind == Tok::Arrow && toks_[j + 2].kind == Tok::Ident) {
      const std::string& alias = toks_[j].text;
      if (alias == "M" || alias == "MEMVAR") return nullptr;
      if (alias != "FIELD" && alias != "_FIELD") env = env_.other(alias);
      j += 2;
    }
    // An unknown alias is not reported here; orExpr meets the same tokens next and raises the
    // error.
    if (!env) return nullptr;
    const Tok after = toks_[j + 1].kind;
    // A name followed by anything else, as in name + 1, is part of a larger expression.
    if (after != Tok::Comma && after != Tok::RParen) return nullptr;
    const int index = env->fieldIndex(toks_[j].text);
    return index >= 0 ? &env->field(index) : nullptr;
  }

  const Context& ctx_;
  ExprEnv& env_;
  std::vector<Token> toks_;
  std::size_t i_ = 0;
  int depth_ = 0;
};

}  // namespace

// Field and variable nodes keep a reference to env, so it must outlive the returned tree.
NodePtr parse(const Context& ctx, ExprEnv& env) { return Parser(ctx, env).parseAll(); }

}  // namespace xbase::expr_detail
