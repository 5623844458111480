/*
 * Builds the operator nodes and carries out their work. The factories look at the operand kinds: a
 * pair that can never work fails at once, known kinds get a node that calls typed accessors
 * directly, and the remaining cases go to a node that evaluates both sides to a Value and
 * dispatches on what it finds. Both routes share the same helpers for arithmetic, comparison and
 * text, so they must keep giving the same answers. A rule added for a pair of kinds has to be
 * entered in the static table, in the dynamic dispatch and in the typed node.
 */
#include "xbase/expr/operators.h"

#include <cmath>

namespace xbase::expr_detail {

namespace {

// The order matters: opName indexes its table by it, and isComparison tests the range from Eq to
// Ge.
enum class Op { Add, Sub, Mul, Div, Mod, Pow, Eq, ExactEq, Ne, Lt, Le, Gt, Ge, Contains, And, Or };

bool isComparison(Op op) { return op >= Op::Eq && op <= Op::Ge; }

const char* opName(Op op) {
  static const char* names[] = {"+", "-", "*", "/", "%", "**", "=", "==", "!=", "<", "<=", ">", ">=", "$", ".AND.", ".OR."};
  return names[static_cast<int>(op)];
}

// Different spellings collapse here, so ^ is reported as ** and both <> and # as != in later
// messages.
Op parseOp(const Context& ctx, std::string_view s) {
  if (s == "+") return Op::Add;
  if (s == "-") return Op::Sub;
  if (s == "*") return Op::Mul;
  if (s == "/") return Op::Div;
  if (s == "%") return Op::Mod;
  if (s == "**" || s == "^") return Op::Pow;
  if (s == "=") return Op::Eq;
  if (s == "==") return Op::ExactEq;
  if (s == "!=" || s == "<>" || s == "#") return Op::Ne;
  if (s == "<") return Op::Lt;
  if (s == "<=") return Op::Le;
  if (s == ">") return Op::Gt;
  if (s == ">=") return Op::Ge;
  if (s == "$") return Op::Contains;
  if (s == ".AND.") return Op::And;
  if (s == ".OR.") return Op::Or;
  compileError(ctx, "unknown operator " + std::string(s));
}

// Turns a three-way result into the answer for op. Callers pass comparison operators only, which
// leaves Ge for the default.
bool holds(Op op, int cmp) {
  switch (op) {
    case Op::Eq: case Op::ExactEq: return cmp == 0;
    case Op::Ne: return cmp != 0;
    case Op::Lt: return cmp < 0;
    case Op::Le: return cmp <= 0;
    case Op::Gt: return cmp > 0;
    default: return cmp >= 0;
  }
}

// Needs nothing but <, so it serves numbers, day numbers and logicals alike; false sorts before
// true.
template <class T>
int threeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

double arith(const Context& ctx, Op op, double a, double b) {
  switch (op) {
    case Op::Add: return a + b;
    case Op::Sub: return a - b;
    case Op::Mul: return a * b;
    case Op::Div:
      // Floating-point division would quietly give infinity or NaN, so a zero divisor is raised as
      // an error.
      if (b == 0.0) evalError(ctx, "division by zero");
      return a / b;
    case Op::Mod:
      if (b == 0.0) evalError(ctx, "division by zero");
      // The result takes the sign of the left operand: -7 % 3 is -1.
      return std::fmod(a, b);
    // Pow is the one arithmetic operator left.
    default: return std::pow(a, b);
  }
}

// Moves the trailing blanks of the left text behind the right text, keeping the total length: "AB
// " - "CD" gives "ABCD  ". The left text begins at start; whatever stands before it in out belongs
// to the caller and must not be trimmed. Blanks at the end of right stay where they are, ahead of
// the moved ones.
void textMinus(std::string& out, std::size_t start, const std::string& right) {
  std::size_t end = out.size();
  while (end > start && out[end - 1] == ' ') --end;
  const std::size_t blanks = out.size() - end;
  out.resize(end);
  out += right;
  out.append(blanks, ' ');
}

// The fraction is dropped towards zero, so 1.9 counts as 1 day and -1.9 as -1.
int32_t days(double n) { return static_cast<int32_t>(std::trunc(n)); }

[[noreturn]] void mismatch(const Context& ctx, Op op, char a, char b, bool compileTime) {
  std::string what = std::string("type mismatch: ") + kindName(a) + " " + opName(op) + " " + kindName(b);
  if (compileTime) compileError(ctx, what);
  evalError(ctx, what);
}

// The operation on two values of any kind; used when a kind is known only at
// evaluation.
Value apply(const Context& ctx, Op op, const Value& a, const Value& b) {
  const char ka = a.kind(), kb = b.kind();
  if (isComparison(op)) {
    // There is no conversion between kinds, so a number never equals its text form.
    if (ka != kb) mismatch(ctx, op, ka, kb, false);
    switch (ka) {
      case 'C': return Value(holds(op, compareText(a.text(), b.text(), op == Op::ExactEq)));
      case 'N': return Value(holds(op, threeWay(a.number(), b.number())));
      case 'D': return Value(holds(op, threeWay(a.date().jdn, b.date().jdn)));
      case 'L': return Value(holds(op, threeWay(a.logical(), b.logical())));
      default: mismatch(ctx, op, ka, kb, false);
    }
  }
  if (op == Op::Contains) {
    if (ka != 'C' || kb != 'C') mismatch(ctx, op, ka, kb, false);
    // An empty left side is contained in nothing, although find would report a match at 0.
    // Compare::logical keeps the same rule.
    return Value(!a.text().empty() && b.text().find(a.text()) != std::string::npos);
  }
  if (op == Op::And || op == Op::Or) {
    if (ka != 'L' || kb != 'L') mismatch(ctx, op, ka, kb, false);
    return Value(op == Op::And ? a.logical() && b.logical() : a.logical() || b.logical());
  }
  // Two numbers suit each operator that gets this far; the other kinds have only the + and - pairs
  // below.
  if (ka == 'N' && kb == 'N') return Value(arith(ctx, op, a.number(), b.number()));
  if (op == Op::Add) {
    if (ka == 'C' && kb == 'C') return Value(a.text() + b.text());
    if (ka == 'D' && kb == 'N') return Value(Date{a.date().jdn + days(b.number())});
    if (ka == 'N' && kb == 'D') return Value(Date{b.date().jdn + days(a.number())});
  }
  if (op == Op::Sub) {
    if (ka == 'C' && kb == 'C') {
      std::string s = a.text();
      textMinus(s, 0, b.text());
      return Value(std::move(s));
    }
    if (ka == 'D' && kb == 'N') return Value(Date{a.date().jdn - days(b.number())});
    // The difference of two dates is a plain number of days.
    if (ka == 'D' && kb == 'D') return Value(static_cast<double>(a.date().jdn - b.date().jdn));
  }
  mismatch(ctx, op, ka, kb, false);
}

// The result kind of op on static kinds, 'U' when unknown, 0 when invalid.
char resultKind(Op op, char a, char b) {
  if (isComparison(op) || op == Op::Contains || op == Op::And || op == Op::Or) {
    // The result is logical whatever the unknown side turns out to be, so the parent can already
    // be typed; the operand check waits for evaluation.
    if (a == 'U' || b == 'U') return 'L';
    if (op == Op::Contains) return a == 'C' && b == 'C' ? 'L' : 0;
    if (op == Op::And || op == Op::Or) return a == 'L' && b == 'L' ? 'L' : 0;
    return a == b ? 'L' : 0;
  }
  if (a == 'U' || b == 'U') return 'U';
  // Covers all the arithmetic operators. Pairs that match nothing below, such as date + date or
  // number - date, end at 0.
  if (a == 'N' && b == 'N') return 'N';
  if (op == Op::Add) {
    if (a == 'C' && b == 'C') return 'C';
    if ((a == 'D' && b == 'N') || (a == 'N' && b == 'D')) return 'D';
  }
  if (op == Op::Sub) {
    if (a == 'C' && b == 'C') return 'C';
    if (a == 'D' && b == 'N') return 'D';
    if (a == 'D' && b == 'D') return 'N';
  }
  return 0;
}

// Owns both operands, so destroying the root frees the whole tree.
class Binary : public Node {
 public:
  Binary(const Context& ctx, char kind, Op op, NodePtr l, NodePtr r)
      : Node(ctx, kind), op_(op), l_(std::move(l)), r_(std::move(r)) {}

 protected:
  Op op_;
  NodePtr l_, r_;
};

// Either side's kind known only at evaluation.
class DynamicBinary final : public Binary {
 public:
  using Binary::Binary;
  // Both sides are evaluated before the operation, in an order C++ leaves open.
  Value value() const override { return apply(ctx(), op_, l_->value(), r_->value()); }
  bool logical() const override {
    // The kind may have been unknown when the tree was built, so the result is checked before use.
    Value v = value();
    if (!v.isLogical()) typeError('L', v.kind());
    return v.logical();
  }
};

class Concat final : public Binary {
 public:
  using Binary::Binary;
  void text(std::string& out) const override {
    if (op_ == Op::Add) {
      l_->text(out);
      r_->text(out);
    } else {
      // Marks where this node's own text begins, since out may already hold text from an outer
      // concatenation.
      const std::size_t start = out.size();
      l_->text(out);
      scratch_.clear();
      // The right side goes through a buffer because the left side's blanks have to land after it.
      r_->text(scratch_);
      textMinus(out, start, scratch_);
    }
  }

 private:
  // Kept between calls to reuse its memory. It makes text() change the node, so one tree must not
  // be evaluated by two threads at once.
  mutable std::string scratch_;
};

class Arithmetic final : public Binary {
 public:
  using Binary::Binary;
  double number() const override {
    // A numeric result with a date on the left can only be date - date.
    if (l_->kind() == 'D') return static_cast<double>(l_->date().jdn - r_->date().jdn);
    return arith(ctx(), op_, l_->number(), r_->number());
  }
  Date date() const override {
    if (l_->kind() == 'D') {
      const double n = r_->number();
      // The count is truncated before its sign is flipped, in step with apply.
      return Date{l_->date().jdn + (op_ == Op::Add ? days(n) : -days(n))};
    }
    // With no date on the left, the only pair giving a date is number + date.
    return Date{r_->date().jdn + days(l_->number())};
  }
};

// Comparison and $ on operands of one kind; an operand of unknown kind must
// turn out to be of the other's kind.
class Compare final : public Binary {
 public:
  Compare(const Context& ctx, Op op, char operandKind, NodePtr l, NodePtr r)
      : Binary(ctx, 'L', op, std::move(l), std::move(r)), operandKind_(operandKind) {}
  bool logical() const override {
    switch (operandKind_) {
      case 'C': {
        // Clearing keeps the capacity, so repeated evaluation seldom allocates.
        a_.clear();
        b_.clear();
        l_->text(a_);
        r_->text(b_);
        if (op_ == Op::Contains) return !a_.empty() && b_.find(a_) != std::string::npos;
        return holds(op_, compareText(a_, b_, op_ == Op::ExactEq));
      }
      case 'N': return holds(op_, threeWay(l_->number(), r_->number()));
      case 'D': return holds(op_, threeWay(l_->date().jdn, r_->date().jdn));
      default: return holds(op_, threeWay(l_->logical(), r_->logical()));
    }
  }

 private:
  char operandKind_;
  mutable std::string a_, b_;
};

class Logic final : public Binary {
 public:
  using Binary::Binary;
  // The right side is not evaluated when the left decides, so an error in it shows up only when it
  // is reached.
  bool logical() const override {
    return op_ == Op::And ? (l_->logical() && r_->logical()) : (l_->logical() || r_->logical());
  }
};

class Not final : public Node {
 public:
  Not(const Context& ctx, NodePtr x) : Node(ctx, 'L'), x_(std::move(x)) {}
  bool logical() const override { return !x_->logical(); }

 private:
  NodePtr x_;
};

class Negate final : public Node {
 public:
  // The operand's kind is read before x is moved into x_.
  Negate(const Context& ctx, NodePtr x) : Node(ctx, x->kind() == 'N' ? 'N' : 'U'), x_(std::move(x)) {}
  double number() const override { return -x_->number(); }
  Value value() const override { return Value(-x_->number()); }

 private:
  NodePtr x_;
};

}  // namespace

// Picks the node class from the operand kinds. The order of the tests matters: logic and
// comparison nodes can cope with an unknown operand, so they are chosen before the fallback to
// DynamicBinary.
NodePtr makeBinary(const Context& ctx, std::string_view opText, NodePtr l, NodePtr r) {
  const Op op = parseOp(ctx, opText);
  // Read now, because l and r are moved from below.
  const char a = l->kind(), b = r->kind();
  const char kind = resultKind(op, a, b);
  if (kind == 0) mismatch(ctx, op, a, b, true);
  if (op == Op::And || op == Op::Or) return std::make_unique<Logic>(ctx, 'L', op, std::move(l), std::move(r));
  if (isComparison(op) || op == Op::Contains) {
    // The known side decides how both are read: a memory variable compared with 5 is read as a
    // number. Only when both are unknown does the kind stay 'U' and the comparison become dynamic.
    const char operands = op == Op::Contains ? 'C' : (a != 'U' ? a : b);
    if (operands != 'U') return std::make_unique<Compare>(ctx, op, operands, std::move(l), std::move(r));
  }
  if (a == 'U' || b == 'U') return std::make_unique<DynamicBinary>(ctx, kind, op, std::move(l), std::move(r));
  if (kind == 'C') return std::make_unique<Concat>(ctx, 'C', op, std::move(l), std::move(r));
  // What remains is a number or a date.
  return std::make_unique<Arithmetic>(ctx, kind, op, std::move(l), std::move(r));
}

// An operand of unknown kind is let through and has to prove logical at evaluation.
NodePtr makeNot(const Context& ctx, NodePtr x) {
  if (x->kind() != 'L' && x->kind() != 'U')
    compileError(ctx, std::string("type mismatch: .NOT. ") + kindName(x->kind()));
  return std::make_unique<Not>(ctx, std::move(x));
}

NodePtr makeNegate(const Context& ctx, NodePtr x) {
  if (x->kind() != 'N' && x->kind() != 'U')
    compileError(ctx, std::string("type mismatch: -") + kindName(x->kind()));
  return std::make_unique<Negate>(ctx, std::move(x));
}

}  // namespace xbase::expr_detail

