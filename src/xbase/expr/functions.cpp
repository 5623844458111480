/*
 * Checks calls to the built-in functions at compile time and evaluates them. makeCall finds the
 * name in kSpecs, checks the arguments against the pattern, settles the result kind and builds a
 * Call node that owns its arguments. At run time the Node method a caller asks for goes through
 * the matching pointer in Impl to a plain function, which pulls its arguments back out of the
 * Call. Text functions append to the caller's buffer and may change only what lies beyond the size
 * found on entry, so nested texts can build up in one string.
 */
#include "xbase/expr/functions.h"

#include <algorithm>
#include <cmath>

#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/core/number_text.h"

namespace xbase::expr_detail {

namespace {

// Bounds the results of SPACE, REPLICATE and the PAD functions, so a huge length fails with a
// message instead of taking the memory.
constexpr long kMaxTextLength = 65535;

class Call;
using TextFn = void (*)(const Call&, std::string&);
using NumberFn = double (*)(const Call&);
using DateFn = Date (*)(const Call&);
using LogicalFn = bool (*)(const Call&);
using ValueFn = Value (*)(const Call&);

// The pointer for the call's result kind, or value, must be set. With neither, the defaults in
// Node would call each other without end.
struct Impl {
  TextFn text = nullptr;
  NumberFn number = nullptr;
  DateFn date = nullptr;
  LogicalFn logical = nullptr;
  ValueFn value = nullptr;
};

// The context and env are held by reference and must outlive the node. Evaluation writes to the
// scratch buffers even though the methods are const, so two threads must not evaluate the same
// node at once.
class Call final : public Node {
 public:
  Call(const Context& ctx, char kind, std::string name, const ExprEnv& env, NodeList args, Impl impl)
      : Node(ctx, kind), name_(std::move(name)), env_(env), args_(std::move(args)), impl_(impl) {}

  // Without a pointer the default in Node converts through value(), so asking STR for a number
  // ends in a type error.
  void text(std::string& out) const override { impl_.text ? impl_.text(*this, out) : Node::text(out); }
  double number() const override { return impl_.number ? impl_.number(*this) : Node::number(); }
  Date date() const override { return impl_.date ? impl_.date(*this) : Node::date(); }
  bool logical() const override { return impl_.logical ? impl_.logical(*this) : Node::logical(); }
  Value value() const override { return impl_.value ? impl_.value(*this) : Node::value(); }

  // There is no bounds check: makeCall guarantees the required arguments, and optional ones need
  // has(i) first.
  const Node& arg(std::size_t i) const { return *args_[i]; }
  bool has(std::size_t i) const { return i < args_.size(); }
  std::size_t argCount() const { return args_.size(); }
  const ExprEnv& env() const { return env_; }
  const std::string& name() const { return name_; }
  // Text of argument i in a buffer owned by this node.
  const std::string& argText(std::size_t i) const {
    // Slot 0 serves argument 0 and slot 1 all later ones, so fetching argument 2 overwrites a
    // reference to argument 1. AT may hold both of its texts at once because they are arguments 0
    // and 1.
    std::string& s = scratch_[i < 2 ? i : 1];
    s.clear();
    args_[i]->text(s);
    return s;
  }
  // A whole-number argument (lengths, positions), checked for sanity.
  long argInt(std::size_t i) const {
    const double v = args_[i]->number();
    // Rejects NaN and infinity as well, which keeps the cast to long in range. Fractions are then
    // cut toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (!std::isfinite(v) || std::fabs(v) > 1048576.0)
      evalError(ctx(), name_ + ": argument " + std::to_string(i + 1) + " out of range");
    return static_cast<long>(std::trunc(v));
  }
  long argLength(std::size_t i) const {
    const long n = argInt(i);
    if (n > kMaxTextLength) evalError(ctx(), name_ + ": length " + std::to_string(n) + " too large");
    return n < 0 ? 0 : n;
  }

  // A width of -1 means there is no field to follow, and STR uses its default of 10.
  int fieldWidth = -1, fieldDec = 0;  // STR of a bare N field

 private:
  std::string name_;
  const ExprEnv& env_;
  NodeList args_;
  Impl impl_;
  mutable std::string scratch_[2];
};

// ---- text --------------------------------------------------------------

void fnUpper(const Call& c, std::string& out) {
  // Text before start belongs to the caller and must keep its case.
  const std::size_t start = out.size();
  c.arg(0).text(out);
  for (std::size_t i = start; i < out.size(); ++i) out[i] = static_cast<char>(upper1251(static_cast<uint8_t>(out[i])));
}
void fnLower(const Call& c, std::string& out) {
  const std::size_t start = out.size();
  c.arg(0).text(out);
  for (std::size_t i = start; i < out.size(); ++i) out[i] = static_cast<char>(lower1251(static_cast<uint8_t>(out[i])));
}
// Eight digits forming a valid calendar date: exactly what DTOS would print.
bool validDateKey(const uint8_t* p) {
  // The arithmetic below relies on all eight bytes being digits; a blank date already fails here.
  for (int i = 0; i < 8; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
  }
  const int y = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
  const int m = (p[4] - '0') * 10 + (p[5] - '0');
  const int d = (p[6] - '0') * 10 + (p[7] - '0');
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  // February is listed with 29 days; the last test then refuses the 29th outside leap years.
  // 2000-02-29 passes because 2000 divides by 400, 1900-02-29 does not.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d > kDays[m - 1]) return false;
  return m != 2 || d < 29 || (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0));
}

void fnDtos(const Call& c, std::string& out) {
  // Copies the stored bytes without decoding the date. Anything that fails the check takes the
  // slower path below.
  if (const uint8_t* raw = c.arg(0).rawDate(); raw && validDateKey(raw)) {
    out.append(reinterpret_cast<const char*>(raw), 8);
    return;
  }
  const Date d = c.arg(0).date();
  int y, m, dd;
  splitDate(d, y, m, dd);
  // An empty date still gives eight characters, so index keys keep their width.
  if (d.empty() || y < 1 || y > 9999) {
    out.append(8, ' ');
    return;
  }
  char buf[8];
  // Fills the year from its last digit backwards, which pads short years with zeros: 987 becomes
  // 0987.
  for (int i = 3; i >= 0; --i, y /= 10) buf[i] = static_cast<char>('0' + y % 10);
  buf[4] = static_cast<char>('0' + m / 10);
  buf[5] = static_cast<char>('0' + m % 10);
  buf[6] = static_cast<char>('0' + dd / 10);
  buf[7] = static_cast<char>('0' + dd % 10);
  out.append(buf, 8);
}
void fnDtoc(const Call& c, std::string& out) { out += dtoc(c.arg(0).date()); }

void fnStr(const Call& c, std::string& out) {
  const double v = c.arg(0).number();
  int width = 10, dec = 0;
  // With a width but no third argument dec stays 0. The field's width and decimals count only when
  // STR has a single argument.
  if (c.has(1)) {
    width = static_cast<int>(c.argInt(1));
    if (c.has(2)) dec = static_cast<int>(c.argInt(2));
  } else if (c.fieldWidth > 0) {
    width = c.fieldWidth;
    dec = c.fieldDec;
  }
  if (width <= 0) return;
  // Keeps the formatted text within buf.
  if (width > 255) evalError(c.ctx(), "STR: width " + std::to_string(width) + " too large");
  if (dec < 0) dec = 0;
  char buf[256];
  formatNumber(v, width, dec, buf);
  out.append(buf, static_cast<std::size_t>(width));
}

// Keeps `count` bytes from `from` (0-based) of the region appended after start.
void keep(std::string& out, std::size_t start, std::size_t from, std::size_t count) {
  // With "ABCDEF" appended, from = 2 and count = 2 first erase "AB", then cut "CDEF" to "CD". A
  // start beyond the end leaves nothing of the region, and a count that is too large is clipped.
  const std::size_t len = out.size() - start;
  if (from >= len) {
    out.resize(start);
    return;
  }
  count = std::min(count, len - from);
  if (from > 0) out.erase(start, from);
  out.resize(start + count);
}

void fnSubstr(const Call& c, std::string& out) {
  const std::size_t start = out.size();
  c.arg(0).text(out);
  const long len = static_cast<long>(out.size() - start);
  long from = c.argInt(1);
  // A negative start counts from the end: -2 on six characters gives 6 - 2 + 1 = 5, so the last
  // two remain. Starts that are still below 1, including 0, become 1.
  if (from < 0) from = len + from + 1;
  if (from < 1) from = 1;
  // Without a count the full length is passed, and keep() clips it to what follows the start.
  long count = c.has(2) ? c.argInt(2) : len;
  if (count < 0) count = 0;
  keep(out, start, static_cast<std::size_t>(from - 1), static_cast<std::size_t>(count));
}
void fnLeft(const Call& c, std::string& out) {
  const std::size_t start = out.size();
  c.arg(0).text(out);
  const long n = c.argInt(1);
  keep(out, start, 0, n < 0 ? 0 : static_cast<std::size_t>(n));
}
void fnRight(const Call& c, std::string& out) {
  const std::size_t start = out.size();
  c.arg(0).text(out);
  const std::size_t len = out.size() - start;
  const long n = c.argInt(1);
  // Clipping to len keeps len - count from wrapping below zero when more characters are asked for
  // than exist.
  const std::size_t count = n < 0 ? 0 : std::min(len, static_cast<std::size_t>(n));
  keep(out, start, len - count, count);
}
void fnRtrim(const Call& c, std::string& out) {
  const std::size_t start = out.size();
  c.arg(0).text(out);
  // Only spaces are dropped, not tabs. Stopping at start preserves blanks that end the caller's
  // earlier text.
  std::size_t end = out.size();
  while (end > start && out[end - 1] == ' ') --end;
  out.resize(end);
}
void fnLtrim(const Call& c, std::string& out) {
  const std::size_t start = out.size();
  c.arg(0).text(out);
  std::size_t from = start;
  while (from < out.size() && out[from] == ' ') ++from;
  out.erase(start, from - start);
}
void fnAlltrim(const Call& c, std::string& out) {
  const std::size_t start = out.size();
  // Trimming the right side first leaves an all-blank text empty, so the loop below has nothing to
  // scan.
  fnRtrim(c, out);
  std::size_t from = start;
  while (from < out.size() && out[from] == ' ') ++from;
  out.erase(start, from - start);
}

// PADR/PADL/PADC accept text, numbers and dates as their first argument.
void padSource(const Call& c, std::string& out) {
  switch (c.arg(0).kind()) {
    case 'N': {
      // Numbers are formatted 20 wide without decimals, then lose their leading blanks, so 42 is
      // padded as "42".
      std::string s = str(c.arg(0).number(), 20, 0);
      out += s.substr(s.find_first_not_of(' ') == std::string::npos ? 0 : s.find_first_not_of(' '));
      return;
    }
    case 'D': out += dtoc(c.arg(0).date()); return;
    // An argument of kind 'U' also comes here and raises a type error if it turns out not to be
    // text.
    default: c.arg(0).text(out);
  }
}
template <int Side>  // 0 right, 1 left, 2 centre
void fnPad(const Call& c, std::string& out) {
  const std::size_t start = out.size();
  padSource(c, out);
  const std::size_t n = static_cast<std::size_t>(c.argLength(1));
  char fill = ' ';
  if (c.has(2)) {
    const std::string& f = c.argText(2);
    // Only the first byte of the fill text is used; an empty one leaves the space.
    if (!f.empty()) fill = f[0];
  }
  const std::size_t len = out.size() - start;
  // Text that is too long loses its right end in all three variants, PADL included. A negative
  // width counts as 0 and gives empty text.
  if (len >= n) {
    out.resize(start + n);
    return;
  }
  const std::size_t pad = n - len;
  // When centring, an odd blank goes to the right: "ABCD" padded to 7 has pad = 3, so one before
  // and two after.
  const std::size_t before = Side == 0 ? 0 : Side == 1 ? pad : pad / 2;
  out.insert(start, before, fill);
  out.append(pad - before, fill);
}
void fnSpace(const Call& c, std::string& out) { out.append(static_cast<std::size_t>(c.argLength(0)), ' '); }
void fnReplicate(const Call& c, std::string& out) {
  const std::string& s = c.argText(0);
  const long n = c.argInt(1);
  if (n <= 0 || s.empty()) return;
  // The product is taken in double so that it cannot overflow an integer before the comparison.
  if (static_cast<double>(s.size()) * static_cast<double>(n) > static_cast<double>(kMaxTextLength))
    evalError(c.ctx(), "REPLICATE: result too long");
  for (long i = 0; i < n; ++i) out += s;
}
void fnChr(const Call& c, std::string& out) {
  // Only the low eight bits count: 256 gives byte 0 and -1 gives byte 255.
  out += static_cast<char>(static_cast<uint8_t>(static_cast<unsigned long>(c.argInt(0)) & 0xFF));
}

// ---- numbers -----------------------------------------------------------

double fnVal(const Call& c) { return parseNumber(c.argText(0)); }
// Counts bytes, trailing blanks included.
double fnLen(const Call& c) { return static_cast<double>(c.argText(0).size()); }
// Read from the environment even in blank mode, unlike DELETED, which then ignores the record.
double fnRecno(const Call& c) { return static_cast<double>(c.env().recno()); }
double fnYear(const Call& c) { return year(c.arg(0).date()); }
double fnMonth(const Call& c) { return month(c.arg(0).date()); }
double fnDay(const Call& c) { return day(c.arg(0).date()); }
double fnRound(const Call& c) { return roundTo(c.arg(0).number(), static_cast<int>(c.argInt(1))); }
double fnInt(const Call& c) { return std::trunc(c.arg(0).number()); }
double fnAbs(const Call& c) { return std::fabs(c.arg(0).number()); }
double fnAsc(const Call& c) {
  const std::string& s = c.argText(0);
  // Going through uint8_t gives codes above 127 as positive numbers where char is signed.
  return s.empty() ? 0.0 : static_cast<double>(static_cast<uint8_t>(s[0]));
}
double fnAt(const Call& c) {
  const std::string& needle = c.argText(0);
  const std::string& hay = c.argText(1);
  // Without this test find() would report an empty needle at the first position, giving 1 instead
  // of 0.
  if (needle.empty()) return 0;
  const std::size_t p = hay.find(needle);
  return p == std::string::npos ? 0.0 : static_cast<double>(p + 1);
}
template <bool Max>
double fnMinMaxN(const Call& c) {
  const double a = c.arg(0).number(), b = c.arg(1).number();
  return Max ? std::max(a, b) : std::min(a, b);
}
template <bool Max>
Date fnMinMaxD(const Call& c) {
  const Date a = c.arg(0).date(), b = c.arg(1).date();
  return Max ? std::max(a, b) : std::min(a, b);
}

// ---- dates -------------------------------------------------------------

Date fnStod(const Call& c) { return xbase::stod(c.argText(0)); }
Date fnCtod(const Call& c) { return ctod(c.argText(0)); }
Date fnDate(const Call& c) { return c.env().today(); }
Date fnBom(const Call& c) { return bom(c.arg(0).date()); }
Date fnEom(const Call& c) { return eom(c.arg(0).date()); }

// ---- logicals ----------------------------------------------------------

bool fnEmpty(const Call& c) {
  const Node& a = c.arg(0);
  // Uses the kind known at compile time to reach the typed method; only a 'U' argument needs a
  // full Value.
  switch (a.kind()) {
    case 'C': return blankText(c.argText(0));
    case 'N': return a.number() == 0.0;
    case 'D': return a.date().empty();
    case 'L': return !a.logical();
    default: return a.value().empty();
  }
}
// In blank mode the result is false without touching the record buffer.
bool fnDeleted(const Call& c) { return !c.ctx().blankMode && c.env().recordBuffer()[0] == '*'; }

// ---- IIF ---------------------------------------------------------------

const Node& chosen(const Call& c) { return c.arg(0).logical() ? c.arg(1) : c.arg(2); }
// The condition picks one branch and only that one is evaluated, so an error in the other does not
// surface.
void iifText(const Call& c, std::string& out) { chosen(c).text(out); }
double iifNumber(const Call& c) { return chosen(c).number(); }
Date iifDate(const Call& c) { return chosen(c).date(); }
bool iifLogical(const Call& c) { return chosen(c).logical(); }
Value iifValue(const Call& c) { return chosen(c).value(); }

// ---- the table ---------------------------------------------------------

struct Spec {
  // Must be upper case: the lexer turns identifiers into upper case and makeCall compares exactly.
  const char* name;
  const char* args;  // one letter per argument: C N D L, '*' any; lower case = optional
  char kind;         // result kind; '=' same as argument 2/3 (IIF), '1' same as argument 1 (MIN/MAX)
  Impl impl;
};

Impl text(TextFn f) { return Impl{f, nullptr, nullptr, nullptr, nullptr}; }
Impl num(NumberFn f) { return Impl{nullptr, f, nullptr, nullptr, nullptr}; }
Impl date(DateFn f) { return Impl{nullptr, nullptr, f, nullptr, nullptr}; }
Impl logic(LogicalFn f) { return Impl{nullptr, nullptr, nullptr, f, nullptr}; }
// Sets all five pointers because an IIF can have any kind. With mixed branches it is 'U', which
// Node::value() cannot handle.
const Impl kIif{iifText, iifNumber, iifDate, iifLogical, iifValue};

const Spec kSpecs[] = {
    {"UPPER", "C", 'C', text(fnUpper)},
    {"LOWER", "C", 'C', text(fnLower)},
    {"DTOS", "D", 'C', text(fnDtos)},
    {"DTOC", "D", 'C', text(fnDtoc)},
    {"STR", "Nnn", 'C', text(fnStr)},
    {"SUBSTR", "CNn", 'C', text(fnSubstr)},
    {"LEFT", "CN", 'C', text(fnLeft)},
    {"RIGHT", "CN", 'C', text(fnRight)},
    {"TRIM", "C", 'C', text(fnRtrim)},
    {"RTRIM", "C", 'C', text(fnRtrim)},
    {"LTRIM", "C", 'C', text(fnLtrim)},
    {"ALLTRIM", "C", 'C', text(fnAlltrim)},
    {"PADR", "*Nc", 'C', text(fnPad<0>)},
    {"PADL", "*Nc", 'C', text(fnPad<1>)},
    {"PADC", "*Nc", 'C', text(fnPad<2>)},
    {"SPACE", "N", 'C', text(fnSpace)},
    {"REPLICATE", "CN", 'C', text(fnReplicate)},
    {"CHR", "N", 'C', text(fnChr)},
    {"VAL", "C", 'N', num(fnVal)},
    {"LEN", "C", 'N', num(fnLen)},
    {"RECNO", "", 'N', num(fnRecno)},
    {"YEAR", "D", 'N', num(fnYear)},
    {"MONTH", "D", 'N', num(fnMonth)},
    {"DAY", "D", 'N', num(fnDay)},
    {"ROUND", "NN", 'N', num(fnRound)},
    {"INT", "N", 'N', num(fnInt)},
    {"ABS", "N", 'N', num(fnAbs)},
    {"ASC", "C", 'N', num(fnAsc)},
    {"AT", "CC", 'N', num(fnAt)},
    {"MIN", "**", '1', Impl{nullptr, fnMinMaxN<false>, fnMinMaxD<false>, nullptr, nullptr}},
    {"MAX", "**", '1', Impl{nullptr, fnMinMaxN<true>, fnMinMaxD<true>, nullptr, nullptr}},
    {"STOD", "C", 'D', date(fnStod)},
    {"CTOD", "C", 'D', date(fnCtod)},
    {"DATE", "", 'D', date(fnDate)},
    {"BOM", "D", 'D', date(fnBom)},
    {"EOM", "D", 'D', date(fnEom)},
    {"EMPTY", "*", 'L', logic(fnEmpty)},
    {"DELETED", "", 'L', logic(fnDeleted)},
    {"IIF", "L**", '=', kIif},
    {"IF", "L**", '=', kIif},
};

}  // namespace

// The checks run before args is moved into the new node. Kinds that are only known at run time
// pass here and are tested when evaluated.
NodePtr makeCall(const Context& ctx, const ExprEnv& env, std::string_view name, NodeList args,
                 const std::vector<const FieldDesc*>& argFields) {
  const Spec* spec = nullptr;
  for (const Spec& s : kSpecs) {
    if (name == s.name) spec = &s;
  }
  if (!spec) compileError(ctx, "unknown function " + std::string(name));
  // Recorded on the shared context, where Expression::readsDeleteMark() finds it.
  if (name == "DELETED") ctx.readsDeleteMark = true;

  const std::string_view pattern = spec->args;
  std::size_t required = 0;
  // Upper-case letters and '*' are required, so "Nnn" takes one to three arguments and "L**"
  // exactly three.
  for (char p : pattern) required += (p >= 'A' && p <= 'Z') || p == '*' ? 1 : 0;
  if (args.size() < required || args.size() > pattern.size())
    compileError(ctx, std::string(spec->name) + " takes " +
                          (required == pattern.size() ? std::to_string(required)
                                                      : std::to_string(required) + " to " + std::to_string(pattern.size())) +
                          " arguments, not " + std::to_string(args.size()));
  for (std::size_t i = 0; i < args.size(); ++i) {
    const char want = static_cast<char>(pattern[i] == '*' ? '*' : upper1251(static_cast<uint8_t>(pattern[i])));
    const char got = args[i]->kind();
    if (want != '*' && got != 'U' && got != want)
      compileError(ctx, std::string("type mismatch: ") + spec->name + " expects " + kindName(want) + " as argument " +
                            std::to_string(i + 1) + ", not " + kindName(got));
  }

  char kind = spec->kind;
  if (kind == '=') {
    // Index 2 exists here, as the count check has already demanded three arguments.
    kind = args[1]->kind() == args[2]->kind() ? args[1]->kind() : 'U';
  } else if (kind == '1') {
    const char a = args[0]->kind(), b = args[1]->kind();
    // A 'U' argument is refused too, since the result kind must be settled now as number or date.
    if ((a != 'N' && a != 'D') || a != b)
      compileError(ctx, std::string("type mismatch: ") + spec->name + " needs two numbers or two dates");
    kind = a;
  } else if (std::string_view(spec->name).starts_with("PAD")) {
    // The pattern says '*', so logical values have to be turned away here.
    const char a = args[0]->kind();
    if (a != 'C' && a != 'N' && a != 'D' && a != 'U')
      compileError(ctx, std::string("type mismatch: ") + spec->name + " cannot pad " + kindName(a));
  }

  auto call = std::make_unique<Call>(ctx, kind, spec->name, env, std::move(args), spec->impl);
  // STR of a bare field follows its declared size: a field of length 8 with 2 decimals prints 12.5
  // as "   12.50". Types I, B and Y keep the default width, because their len is the size of a
  // binary value and not a print width.
  if (std::string_view(spec->name) == "STR" && !call->has(1) && !argFields.empty() && argFields[0] &&
      argFields[0]->type != 'I' && argFields[0]->type != 'B' && argFields[0]->type != 'Y') {
    call->fieldWidth = argFields[0]->len;
    call->fieldDec = argFields[0]->dec;
  }
  return call;
}

}  // namespace xbase::expr_detail
