/*
 * Turns account and field texts into the bytes of index keys, reads fields by type, appends and
 * locks rows or throws, and answers questions about accounts from Plan. Several helpers act on the
 * engine's current work area, so the right one must be selected first. A walk passes its rows to
 * OrderWalk, which remembers the last key and record number and throws when the next row does not
 * lie after it. Chart lookups share caches in LedgerState that hold for one order of Plan;
 * clearing them ends the life of the pointers handed out.
 */
#include "ledger/ledger_support.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "settings/ledger_settings.h"
#include "tables/util.h"
#include "xbase/core/byte_compare.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/core/error.h"
#include "xbase/core/fast_hash.h"
#include "xbase/dbf/table.h"

namespace ledger::detail {

std::string fit(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, std::min(s.size(), width)));
  out.resize(width, ' ');
  return out;
}

std::string trimRight(std::string_view s) {
  const std::size_t e = s.find_last_not_of(' ');
  return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

// Tabs and line ends count as blank here, while trimRight strips spaces alone. An empty text is
// blank.
bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

std::string accountKey(std::string_view account) { return accountKey(account, {}); }

// Only the account part is upper-cased and padded; the suffix is copied byte for byte, so it must
// already have the form the index key has.
std::string accountKey(std::string_view account, std::string_view suffix) {
  std::string key(kAccountWidth + suffix.size(), ' ');
  writeAccountKey(account, key.data());
  std::copy(suffix.begin(), suffix.end(), key.begin() + kAccountWidth);
  return key;
}

// Fills exactly kAccountWidth bytes and adds no terminating zero: "41a" becomes "41A" and 13
// blanks, and a longer account is cut.
void writeAccountKey(std::string_view account, char* out) {
  for (std::size_t i = 0; i < kAccountWidth; ++i)
    out[i] = i < account.size() ? static_cast<char>(xbase::upper1251(static_cast<uint8_t>(account[i]))) : ' ';
}

std::string monthKey(Date d) { return xbase::dtos(d).substr(0, 6); }

// Gives an empty text when the value is not text. The value is not trimmed, so padding stays part
// of it.
std::string text(WorkArea& a, std::string_view field) {
  Value v = a.fieldGet(field);
  return v.isText() ? std::move(v.text()) : std::string();
}

double number(WorkArea& a, std::string_view field) { return a.fieldNumber(field); }

Date date(WorkArea& a, std::string_view field) {
  const Value v = a.fieldGet(field);
  return v.isDate() ? v.date() : Date{};
}

bool logical(WorkArea& a, std::string_view field) {
  const Value v = a.fieldGet(field);
  return v.isLogical() && v.logical();
}

namespace {

// The width of the field, or the value's own length where the area has no
// such field (the value is then taken as it is).
std::size_t fittedWidth(WorkArea& a, std::string_view field, std::string_view value) {
  // Field positions count from 1 and the table's field list from 0, hence the step down by one.
  const int pos = a.fieldPos(field);
  return pos <= 0 ? value.size() : a.table().fields()[static_cast<std::size_t>(pos - 1)].len;
}

}  // namespace

std::string fitToField(WorkArea& a, std::string_view field, std::string_view value) {
  return fit(value, fittedWidth(a, field, value));
}

// Upper-cases the appended part alone; what `out` held before stays as it was, so a key can be
// built field by field.
void appendUpperFitted(std::string& out, WorkArea& a, std::string_view field, std::string_view value) {
  const std::size_t width = fittedWidth(a, field, value);
  const std::size_t from = out.size();
  out.append(value.substr(0, std::min(value.size(), width)));
  out.resize(from + width, ' ');
  for (std::size_t i = from; i < out.size(); ++i) out[i] = static_cast<char>(xbase::upper1251(static_cast<uint8_t>(out[i])));
}

std::string requireOrder(WorkArea& a, std::string_view order) {
  // Checked before setOrder, so the order in focus is unchanged when this throws.
  if (a.orderNumber(order) == 0) {
    throw xbase::Error("select order", a.used() ? a.table().path() : a.alias(),
                       "the order " + std::string(order) + " does not exist");
  }
  return a.setOrder(order);
}

// The view points into the area's record buffer: use it before the area moves or the record
// changes, or copy it. `pos` counts from 1, as requireField returns it.
std::string_view fieldBytes(const xbase::WorkArea& area, int pos) {
  const xbase::FieldDesc& f = area.field(pos - 1);
  return {reinterpret_cast<const char*>(area.recordBuffer()) + f.offset, f.len};
}

int requireField(const xbase::WorkArea& area, std::string_view name) {
  const int pos = area.fieldPos(name);
  if (pos <= 0) throw xbase::Error("read", area.table().path(), "the table has no field " + std::string(name));
  return pos;
}

std::size_t fieldWidth(const xbase::WorkArea& area, int pos) { return area.field(pos - 1).len; }

void putCarriedBalance(WorkArea& a, double debit, double credit) {
  a.fieldPut("DT0", Value(debit));
  a.fieldPut("DT1", Value(debit));
  a.fieldPut("KT0", Value(credit));
  a.fieldPut("KT1", Value(credit));
}

// The monthly family is told by an alias starting with M in either case. There a posting of 15
// March 2024 gets the date 31 March and the key "20240331". `row` refers to the work area itself,
// so it follows that area's later moves.
PostingTable postingTable(Rt& rt, Date when) {
  WorkArea& row = rt.engine.current();
  std::string alias = row.alias();
  const bool monthly = !alias.empty() && xbase::upper1251(static_cast<uint8_t>(alias[0])) == 'M';
  if (monthly) when = xbase::eom(when);
  return {row, std::move(alias), monthly, when, xbase::dtos(when)};
}

WorkArea& use(Rt& rt, std::string_view alias) { return rt.engine.select(alias); }

namespace {

// A key of another kind than text as bytes that order as the key does.
std::string orderedBytes(double v) {
  // Setting the sign bit of positives puts them above negatives; flipping every bit of negatives
  // reverses their order, since a larger magnitude means a smaller number. So -2 starts with 3F
  // FF, -1 with 40 0F and 1 with BF F0.
  uint64_t bits = std::bit_cast<uint64_t>(v);
  bits = (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
  std::string out(8, '\0');
  // The lowest byte goes last, so the first differing byte decides the comparison.
  for (int i = 7; i >= 0; --i, bits >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(bits & 0xFF);
  return out;
}

// Text keys order by their bytes, the shorter one as if filled with blanks.
int compareKeys(std::string_view a, std::string_view b) {
  // Beyond the common length the first non-blank byte of the longer key decides. "AB" equals "AB
  // " and lies before "AB C", but a longer key whose next byte is below the blank, such as a tab,
  // sorts before the shorter one.
  const std::size_t n = std::min(a.size(), b.size());
  if (const int c = xbase::compareBytes(a.data(), b.data(), n)) return c;
  const std::string_view rest = a.size() > n ? a.substr(n) : b.substr(n);
  const auto past = rest.find_first_not_of(' ');
  if (past == std::string_view::npos) return 0;
  const int sign = static_cast<uint8_t>(rest[past]) > ' ' ? 1 : -1;
  return a.size() > n ? sign : -sign;
}

// The current row as an error names it: its record number, and its
// account and date where the table has them.
std::string describeRow(WorkArea& a) {
  // The bracket is opened and closed only where SCHET exists; a table with DATE alone gives
  // "record 12, dated ...".
  std::string out = "record " + std::to_string(a.recno());
  if (a.fieldPos("SCHET") > 0) out += " (account " + trimRight(text(a, "SCHET"));
  if (a.fieldPos("DATE") > 0) {
    const Date d = date(a, "DATE");
    out += d.empty() ? ", no valid date" : ", dated " + xbase::dtoc(d, true);
  }
  return a.fieldPos("SCHET") > 0 ? out + ")" : out;
}

}  // namespace

// The order's key expression is compiled against the area, so it is evaluated from the current
// row's fields and not read from the index. Without an order there is no expression, all keys are
// empty and the record number alone decides.
OrderWalk::OrderWalk(WorkArea& area, std::string task) : area_(area), task_(std::move(task)) {
  const std::string expr = area.orderFocus() > 0 ? area.orderKey(0) : std::string();
  if (!blank(expr)) key_ = std::make_unique<xbase::Expression>(xbase::Expression::compile(expr, area));
}

OrderWalk::~OrderWalk() = default;

std::string OrderWalk::currentKey() {
  if (!key_) return {};
  std::string k;
  // Each kind of key becomes bytes that compareKeys can rank; for logical keys "F" sorts before
  // "T".
  switch (key_->type()) {
    case 'C': key_->evalText(k); return k;
    case 'N': return orderedBytes(key_->evalNumber());
    case 'D': return orderedBytes(key_->evalDate().jdn);
    default: return key_->evalLogical() ? "T" : "F";
  }
}

void OrderWalk::step() { take(false); }

void OrderWalk::stepOrStay() { take(true); }

void OrderWalk::take(bool mayStay) {
  // Reaching the end is no step: the last row taken stays remembered.
  if (area_.eof()) return;
  std::string key = currentKey();
  const uint32_t recno = area_.recno();
  // Record number 0 means that no row has been taken yet, so the first one is accepted unchecked.
  // After key "41" at record 7, the same key at record 9 is accepted and at record 5 refused;
  // record 7 itself passes only with `mayStay`.
  if (lastRecno_ != 0) {
    const int c = compareKeys(key, lastKey_);
    const bool later = c > 0 || (c == 0 && (recno > lastRecno_ || (mayStay && recno == lastRecno_)));
    if (!later) refuse("to " + describeRow(area_) + ", which does not lie after it");
  }
  lastKey_ = std::move(key);
  lastRecno_ = recno;
}

// Call it after a seek that should have found a row: standing at the end is refused here, while
// take() would let it pass.
void OrderWalk::stepToFound(std::string_view sought, bool mayStay) {
  const std::string wanted = "a row of the key \"" + trimRight(sought) + "\"";
  if (area_.eof()) refuse("to no row, where it sought " + wanted);
  const std::string key = currentKey();
  // Only as many bytes of the row's key as were sought are compared, so an account alone matches
  // its rows of any date. In record order there is no key to check.
  if (key_ && compareKeys(std::string_view(key).substr(0, std::min(key.size(), sought.size())), sought) != 0)
    refuse("to " + describeRow(area_) + ", where it sought " + wanted);
  take(mayStay);
}

void OrderWalk::refuse(const std::string& where) {
  std::string what = area_.orderFocus() > 0 ? "the order " + area_.orderName(0) : "the record order";
  if (lastRecno_ != 0) {
    // Moves the area back to the last row taken in order to describe it. Callers must have
    // described the offending row already, which they do by building `where` before the call.
    area_.goTo(lastRecno_);
    what += " leads from " + describeRow(area_);
  } else {
    what += " leads";
  }
  throw xbase::Error(task_, area_.table().path(),
                     what + " " + where +
                         ": the order and the rows disagree (rows changed by another program, or a damaged "
                         "index), and the run stops rather than go round them again");
}

namespace {

[[noreturn]] void refused(Rt& rt, const char* what) {
  WorkArea& a = rt.engine.current();
  throw xbase::Error(what, a.used() ? a.table().path() : a.alias(),
                     "held by another user after every retry; the rebuild stops and the next run repeats it");
}

}  // namespace

namespace {

// Rows appended, counted per thread: the posting threads append side by
// side, and one counter shared by all of them would bounce between their
// cores at every row. Each counter has a cache line of its own and one
// writer; a reader sums them.
struct alignas(64) AppendCount {
  std::atomic<uint64_t> rows{0};
};
// Guards the list of counters, not the counts: it is held when a thread registers and when the
// counts are summed, not at each append.
std::mutex appendCountsMutex;
std::deque<AppendCount> appendCounts;  // never shrinks: each thread keeps its address

// The initializer runs once per thread, at its first append; later calls go straight to the kept
// address.
AppendCount& threadAppendCount() {
  thread_local AppendCount* mine = [] {
    std::lock_guard lock(appendCountsMutex);
    return &appendCounts.emplace_back();
  }();
  return *mine;
}

}  // namespace

void appendRow(Rt& rt) {
  if (!ADDREC1(rt)) refused(rt, "append a row to");
  std::atomic<uint64_t>& rows = threadAppendCount().rows;
  // A separate load and store are enough because only the owning thread writes this counter; the
  // atomic type lets rowsAppended read it meanwhile.
  rows.store(rows.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Counters of finished threads stay in the list, so their rows remain in the total. While other
// threads append, the sum is a momentary figure.
uint64_t rowsAppended() {
  std::lock_guard lock(appendCountsMutex);
  uint64_t total = 0;
  for (const AppendCount& c : appendCounts) total += c.rows.load(std::memory_order_relaxed);
  return total;
}

void lockRow(Rt& rt) {
  if (!RECLOCK1(rt)) refused(rt, "lock a row of");
}

void lockSharedRow(Rt& rt) {
  if (!tables::RECLOCK(rt)) refused(rt, "lock a row of");
}

void deleteRow(Rt& rt) {
  // Comes before the lock, so an interruption noticed here finds no lock taken by this call.
  tables::STOPIFINTERRUPTED();
  lockRow(rt);
  rt.engine.current().deleteRecord();
  DBUNLOCK1(rt);
}

std::vector<Value> rowValues(WorkArea& a) {
  std::vector<Value> out;
  const int n = a.fieldCount();
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) out.push_back(a.fieldGet(i));
  return out;
}

// Values are matched by position, so they must come from a table with the same field sequence.
// Surplus values are ignored, and fields beyond the list keep their contents.
void putRowValues(WorkArea& a, const std::vector<Value>& values) {
  const auto& fields = a.table().fields();
  for (std::size_t i = 0; i < values.size() && i < fields.size(); ++i) {
    if (xbase::upper(fields[i].name).rfind("ROWID", 0) == 0) continue;
    a.fieldPut(static_cast<int>(i + 1), values[i]);
  }
}

// Reads whatever area is current, so Plan must be selected and standing on the account's row.
AccountInfo readAccountInfo(Rt& rt) {
  WorkArea& plan = rt.engine.current();
  AccountInfo info;
  info.status = text(plan, "STATUS");
  info.analytic = logical(plan, "ANALIT_Y_N");
  info.category = text(plan, "PSCHET_CTG");
  info.lastUpd = date(plan, "LAST_UPD");
  info.accountRule = accountPresentation(rt);
  info.analyticRule = analyticPresentation(rt);
  return info;
}

namespace {

// Selects Plan, first emptying the chart cache when Plan's order in focus is
// not the one the cache was filled under.
WorkArea& chartForCache(Rt& rt) {
  LedgerState& st = state(rt);
  WorkArea& plan = use(rt, "Plan");
  // Another order may hold other rows or find a different one first, so entries do not carry over.
  // The order is noted after the clearing, which resets it to -1.
  if (plan.orderFocus() != st.chartCacheOrder) clearChartCache(rt);
  st.chartCacheOrder = plan.orderFocus();
  return plan;
}

}  // namespace

// Tries the complete cache, then a slot of recent rows, then the map, and seeks Plan last.
// Accounts not found are cached too, as empty entries, so they are not sought again. The pointer
// returned holds until clearChartCache.
const AccountInfo* chartLookup(Rt& rt, std::string_view account) {
  LedgerState& st = state(rt);
  // accountKey, built on the stack: most lookups find the account cached.
  char keyBytes[kAccountWidth];
  static_assert(sizeof keyBytes == sizeof LedgerState::RecentChartRow::key);
  writeAccountKey(account, keyBytes);
  const std::string_view key(keyBytes, kAccountWidth);
  // A complete cache answers by itself, without touching Plan: a key it lacks is an unknown
  // account.
  if (st.chartCacheComplete) {
    const auto it = st.chartCache.find(key);
    return it != st.chartCache.end() && it->second ? &*it->second : nullptr;
  }
  // Accounts whose hashes fall on the same slot replace each other, so the whole key is compared
  // before the slot is believed.
  LedgerState::RecentChartRow& recent =
      st.recentChartRows[xbase::fastHash(keyBytes, kAccountWidth) % st.recentChartRows.size()];
  if (recent.row && std::memcmp(recent.key, keyBytes, kAccountWidth) == 0) {
    // Looks Plan up without selecting it, so this path needs no AreaGuard. A changed order falls
    // through to chartForCache, which empties the caches.
    const WorkArea* plan = rt.engine.find("Plan");
    if (plan && plan->orderFocus() == st.chartCacheOrder) return *recent.row ? &**recent.row : nullptr;
  }
  AreaGuard guard(rt);
  WorkArea& plan = chartForCache(rt);
  auto it = st.chartCache.find(key);
  if (it == st.chartCache.end()) {
    std::optional<AccountInfo> info;
    // The seek leaves Plan, selected by chartForCache, on the row that readAccountInfo reads.
    if (plan.seek(Value(std::string(key)))) info = readAccountInfo(rt);
    it = st.chartCache.emplace(std::string(key), std::move(info)).first;
  }
  // Entries of the map stay where they are as it grows.
  std::memcpy(recent.key, keyBytes, kAccountWidth);
  recent.row = &it->second;
  return it->second ? &*it->second : nullptr;
}

}  // namespace ledger::detail

namespace ledger {

// Hashes a view of the key, so lookups can use the key on the stack without building a string.
size_t ChartKeyHash::operator()(std::string_view key) const noexcept { return static_cast<size_t>(xbase::fastHash(key)); }

}  // namespace ledger

namespace ledger::detail {

void fillChartCache(Rt& rt) {
  AreaGuard guard(rt);
  LedgerState& st = state(rt);
  WorkArea& plan = chartForCache(rt);
  // A seek finds the first row of a key in the order: so does the walk.
  const ReadAheadWalk walk(plan);
  for (plan.goTop(); !plan.eof(); plan.skip(1)) {
    std::string key = accountKey(text(plan, "SCHET"));
    // Entries present already are left alone, so pointers to them stay good.
    if (!st.chartCache.contains(key)) st.chartCache.emplace(std::move(key), readAccountInfo(rt));
  }
}

// The recent slots point into chartCache and must go with it. Pointers from chartLookup end here
// as well, including those takeLatestRows uses as keys.
void clearChartCache(Rt& rt) {
  state(rt).groupsCache.clear();
  state(rt).chartCache.clear();
  state(rt).chartCacheOrder = -1;
  state(rt).recentChartRows.fill({});
}

void noteAmountWidth(Rt& rt, double amount) {
  LedgerState& st = state(rt);
  // The widest amounts are kept apart by sign: after 500, an amount of 499.99 returns here, while
  // -20 is held against widestNegative.
  if (amount >= 0 ? amount <= st.widestPositive : -amount <= st.widestNegative) return;
  settings::LG_LENDTKT(rt, amount);
  if (amount >= 0) st.widestPositive = amount;
  else st.widestNegative = -amount;
}

void resetAmountWidths(Rt& rt) {
  // With -1 even an amount of 0 exceeds the record, so the first amount after a reset is measured.
  state(rt).widestPositive = -1;
  state(rt).widestNegative = -1;
}

void addTo(WorkArea& a, std::string_view field, double amount) {
  // A zero amount writes nothing, which spares the record a change.
  if (amount != 0) a.fieldPut(field, Value(number(a, field) + amount));
}

void raiseLevels(WorkArea& row, int level, int maxLevel) {
  // Level 0 replaces the maximum passed in as well, not just the level.
  if (level == 0) level = maxLevel = 1;
  const std::string s = text(row, "LEVEL");
  // LEVEL holds one digit as text; an empty or other content counts as 0. Levels above 9 are
  // stored as "9", while MAXLEVEL is a number and is not capped.
  const int stored = !s.empty() && s[0] >= '0' && s[0] <= '9' ? s[0] - '0' : 0;
  if (level > stored) row.fieldPut("LEVEL", Value(std::string(1, static_cast<char>('0' + std::min(level, 9)))));
  if (maxLevel > number(row, "MAXLEVEL")) row.fieldPut("MAXLEVEL", Value(maxLevel));
}

void raiseCodeWidth(WorkArea& row, int width) {
  if (width > number(row, "LENCODE")) row.fieldPut("LENCODE", Value(width));
}

int codeWidth(std::string_view code) {
  // Trailing blanks do not count: "41.1" gives 6 and "10-20-30" gives 8.
  return std::max(6, static_cast<int>(trimRight(code).size()));
}

std::string timeOfDay(const platform::LocalDateTime& t) {
  char buf[16];
  // The remainders keep each part to two digits, so the text fits the buffer.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
  return buf;
}

std::string dateText(Rt& rt, Date d) { return xbase::dtoc(d, rt.engine.settings().century); }

std::string databankDirectory(Rt& rt) {
  // Resolves the path of a table in the directory and cuts off the file name; either kind of slash
  // ends the directory. With no slash the result is ".".
  const std::string p = rt.engine.resolve(rt.textVar("V9_DBF_PATH") + "mledger.dbf");
  const size_t slash = p.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

Date currBeg(Rt& rt) {
  // A variable that is missing or holds no date gives the empty date, which callers must expect.
  const Value* v = rt.var("CURR_BEG");
  return v && v->isDate() ? v->date() : Date{};
}

}  // namespace ledger::detail
