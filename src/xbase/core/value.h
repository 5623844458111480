#pragma once
// A dynamically typed value as tables, expressions and the settings store see
// it. Text is raw bytes (Windows-1251 in tables, 866 for the program's own
// texts); dates are Julian day numbers with 0 for the empty date.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace xbase {

// Julian day number; 0 is the empty date.
struct Date {
  int32_t jdn = 0;
  bool empty() const noexcept { return jdn == 0; }
  friend bool operator==(Date, Date) = default;
  friend auto operator<=>(Date, Date) = default;
};

class Value;
using List = std::vector<Value>;
using ListPtr = std::shared_ptr<List>;
using Callback = std::function<Value(const List&)>;
using CallbackPtr = std::shared_ptr<Callback>;

class Value {
 public:
  Value() = default;
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(double d) : v_(d) {}
  Value(int i) : v_(static_cast<double>(i)) {}
  Value(long i) : v_(static_cast<double>(i)) {}
  Value(long long i) : v_(static_cast<double>(i)) {}
  Value(unsigned i) : v_(static_cast<double>(i)) {}
  Value(Date d) : v_(d) {}
  Value(bool b) : v_(b) {}
  Value(ListPtr l) : v_(std::move(l)) {}
  Value(CallbackPtr c) : v_(std::move(c)) {}

  static Value list(List items = {}) { return Value(std::make_shared<List>(std::move(items))); }

  // The kind letter: U C N D L A B.
  char kind() const noexcept {
    static constexpr char letters[] = {'U', 'C', 'N', 'D', 'L', 'A', 'B'};
    return letters[v_.index()];
  }
  bool isNil() const noexcept { return v_.index() == 0; }
  bool isText() const noexcept { return v_.index() == 1; }
  bool isNumber() const noexcept { return v_.index() == 2; }
  bool isDate() const noexcept { return v_.index() == 3; }
  bool isLogical() const noexcept { return v_.index() == 4; }
  bool isList() const noexcept { return v_.index() == 5; }
  bool isCallback() const noexcept { return v_.index() == 6; }

  // Accessors throw std::bad_variant_access on a kind mismatch.
  const std::string& text() const { return std::get<std::string>(v_); }
  std::string& text() { return std::get<std::string>(v_); }
  double number() const { return std::get<double>(v_); }
  Date date() const { return std::get<Date>(v_); }
  bool logical() const { return std::get<bool>(v_); }
  List& items() const { return *std::get<ListPtr>(v_); }
  const ListPtr& listPtr() const { return std::get<ListPtr>(v_); }
  const Callback& callback() const { return *std::get<CallbackPtr>(v_); }

  // "Empty" as xBase EMPTY() sees it: NIL, blank text, 0, empty date, false, empty list.
  bool empty() const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::monostate, std::string, double, Date, bool, ListPtr, CallbackPtr> v_;
};

inline bool Value::empty() const {
  switch (v_.index()) {
    case 0: return true;
    case 1: return text().find_first_not_of(" \t\r\n") == std::string::npos;
    case 2: return number() == 0.0;
    case 3: return date().empty();
    case 4: return !logical();
    case 5: return items().empty();
    default: return false;
  }
}

}  // namespace xbase
