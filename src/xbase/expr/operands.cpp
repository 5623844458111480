/*
 * Supplies the leaf nodes where an expression gets its data: literals, fields of a record and
 * memory variables. A parent node calls the typed accessor it needs, which delivers the value or
 * raises a type error. Field decodes the raw record bytes and Memvar looks its name up again at
 * each call, so one tree can be evaluated for record after record. The classes are local, and the
 * factories at the end are the way to build them.
 */
#include "xbase/expr/operands.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "xbase/core/date.h"
#include "xbase/core/number_text.h"

namespace xbase::expr_detail {

namespace {

class Constant final : public Node {
 public:
  // The kind is read before v is moved from, because the base class is initialised ahead of v_.
  Constant(const Context& ctx, Value v) : Node(ctx, v.kind()), v_(std::move(v)) {}
  void text(std::string& out) const override {
    if (!v_.isText()) typeError('C', v_.kind());
    out += v_.text();
  }
  double number() const override {
    if (!v_.isNumber()) typeError('N', v_.kind());
    return v_.number();
  }
  Date date() const override {
    if (!v_.isDate()) typeError('D', v_.kind());
    return v_.date();
  }
  bool logical() const override {
    if (!v_.isLogical()) typeError('L', v_.kind());
    return v_.logical();
  }
  Value value() const override { return v_; }
  bool constant() const override { return true; }

 private:
  Value v_;
};

// Storage types collapse into expression kinds, so the accessors must still switch on the type to
// decode the bytes. An unlisted type gives 'U': the node can be built, but value() then raises an
// error.
char kindOfField(char type) {
  switch (type) {
    case 'C': case 'M': return 'C';
    case 'N': case 'F': case 'I': case 'B': case 'Y': return 'N';
    case 'D': case 'T': return 'D';
    case 'L': return 'L';
    default: return 'U';
  }
}

class Field final : public Node {
 public:
  Field(const Context& ctx, const ExprEnv& env, int index)
      : Node(ctx, kindOfField(env.field(index).type)), env_(env), index_(index), desc_(env.field(index)) {
    // The blank record must decode like a real one: zero bytes for binary types, spaces for types
    // stored as text.
    blank_.assign(desc_.len, binary() ? uint8_t{0} : uint8_t{' '});
  }

  void text(std::string& out) const override {
    if (desc_.type == 'M') {
      // A blank record has no memo, so nothing is appended.
      if (!ctx().blankMode) out += env_.memoText(index_);
      return;
    }
    if (kind() != 'C') typeError('C', kind());
    out.append(reinterpret_cast<const char*>(bytes()), desc_.len);
  }

  double number() const override {
    const uint8_t* p = bytes();
    switch (desc_.type) {
      case 'N': case 'F':
        return parseNumber(std::string_view(reinterpret_cast<const char*>(p), desc_.len));
      case 'I': {
        int64_t v = 0;
        const int n = desc_.len > 8 ? 8 : desc_.len;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
        // One byte 0xFF gives 255, and 255 - 256 = -1. Eight bytes already fill v, and a shift by
        // 64 would be undefined.
        if (n < 8 && n > 0 && (p[n - 1] & 0x80)) v -= int64_t{1} << (8 * n);  // sign-extend
        return scaled(static_cast<double>(v));
      }
      case 'B': {
        if (desc_.len != 8) return 0.0;
        double d;
        uint64_t bits = 0;
        // Assembling from the highest byte down reads little-endian data whatever the host's byte
        // order.
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
      case 'Y': {
        if (desc_.len != 8) return 0.0;
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
        return scaled(static_cast<double>(static_cast<int64_t>(bits)));
      }
      default: typeError('N', kind());
    }
  }

  Date date() const override {
    const uint8_t* p = bytes();
    if (desc_.type == 'D') return stod(std::string_view(reinterpret_cast<const char*>(p), desc_.len));
    if (desc_.type == 'T' && desc_.len >= 4) {
      // Only the first four bytes, a little-endian day number, are used; anything after them is
      // ignored.
      uint32_t jdn = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
      return Date{static_cast<int32_t>(jdn)};
    }
    typeError('D', kind());
  }

  bool logical() const override {
    if (desc_.type != 'L') typeError('L', kind());
    // A zero-length field has no byte to read and counts as blank, hence false.
    const uint8_t c = desc_.len ? bytes()[0] : uint8_t{' '};
    return c == 'T' || c == 't' || c == 'Y' || c == 'y';
  }

  // The pointer goes straight into the record buffer or blank_, so the caller does not own it.
  const uint8_t* rawDate() const override { return desc_.type == 'D' && desc_.len == 8 ? bytes() : nullptr; }

  Value value() const override {
    if (kind() == 'U') evalError(ctx(), "field " + desc_.name + " has an unsupported type");
    return Node::value();
  }

 private:
  bool binary() const {
    switch (desc_.type) {
      case 'I': case 'B': case 'Y': case 'T': return true;
      case 'M': return desc_.len == 4;
      default: return false;
    }
  }
  // Chosen at each call, so a change of blankMode takes effect without rebuilding the tree.
  const uint8_t* bytes() const {
    return ctx().blankMode ? blank_.data() : env_.recordBuffer() + desc_.offset;
  }
  // With dec 4, a stored 12345 becomes 1.2345; with dec 0 the value is unchanged.
  double scaled(double v) const {
    for (int i = 0; i < desc_.dec; ++i) v /= 10.0;
    return v;
  }

  // Held by reference, so the environment must outlive the node.
  const ExprEnv& env_;
  int index_;
  FieldDesc desc_;
  std::vector<uint8_t> blank_;
};

class Memvar final : public Node {
 public:
  // The kind stays 'U' because the variable may hold another type at the next evaluation.
  Memvar(const Context& ctx, const ExprEnv& env, std::string name) : Node(ctx, 'U'), env_(env), name_(std::move(name)) {}
  Value value() const override { return get(); }
  void text(std::string& out) const override {
    const Value& v = get();
    if (!v.isText()) typeError('C', v.kind());
    out += v.text();
  }

 private:
  const Value& get() const {
    const Value* v = env_.memvar(name_);
    if (!v) evalError(ctx(), "variable " + name_ + " does not exist");
    return *v;
  }
  const ExprEnv& env_;
  std::string name_;
};

}  // namespace

NodePtr makeConstant(const Context& ctx, Value v) { return std::make_unique<Constant>(ctx, std::move(v)); }

NodePtr makeField(const Context& ctx, const ExprEnv& env, int index) {
  return std::make_unique<Field>(ctx, env, index);
}

NodePtr makeMemvar(const Context& ctx, const ExprEnv& env, std::string name) {
  return std::make_unique<Memvar>(ctx, env, std::move(name));
}

}  // namespace xbase::expr_detail
