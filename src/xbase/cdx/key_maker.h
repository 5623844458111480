#pragma once
// The key and FOR expressions of one tag, compiled once against a record
// source, turning the source's current record into its key bytes.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xbase/cdx/key_codec.h"
#include "xbase/expr/expression.h"

namespace xbase {

class CdxKeyMaker {
 public:
  // Throws xbase::Error for an expression that does not compile, a key of
  // an unsupported type or a character key longer than 240 bytes.
  CdxKeyMaker(std::string_view keyExpr, std::string_view forExpr, ExprEnv& env);

  CdxKeyType type() const { return type_; }
  uint16_t keyLen() const { return keyLen_; }
  bool hasFor() const { return forExpr_.has_value(); }

  // Whether the FOR condition admits the current record (always without one).
  bool admits() const { return !forExpr_ || forExpr_->evalLogical(); }
  // The current record's key, keyLen bytes.
  void key(std::string& out) const;
  // Both at once: false (and `out` untouched) when FOR excludes the record.
  bool make(std::string& out) const {
    if (!admits()) return false;
    key(out);
    return true;
  }
  // Two images of one record that agree on the delete mark and on every
  // field the key and the FOR condition read give the same key and the same
  // answer: true when that holds, false when they differ there or when the
  // expressions read more than the record.
  bool sameInputs(const uint8_t* a, const uint8_t* b) const {
    return inputsKnown_ && a[0] == b[0] && sameFieldsRead(a, b);
  }
  // Two images of one record that differ in the delete mark and in nothing
  // the key and the FOR condition read: deleting or recalling the record
  // leaves its key and its place in the tag as they were.
  bool onlyMarkDiffers(const uint8_t* a, const uint8_t* b) const {
    return inputsKnown_ && !readsDeleteMark_ && a[0] != b[0] && sameFieldsRead(a, b);
  }

 private:
  // Whether the two images agree on every field the expressions read.
  bool sameFieldsRead(const uint8_t* a, const uint8_t* b) const {
    for (const auto& [offset, len] : inputs_)
      if (std::memcmp(a + offset, b + offset, len) != 0) return false;
    return true;
  }

  void noteInputs(const Expression& e, const ExprEnv& env);

  Expression keyExpr_;
  std::optional<Expression> forExpr_;
  CdxKeyType type_ = CdxKeyType::Character;
  uint16_t keyLen_ = 0;
  // Byte ranges (offset, length) of the fields read, in record order, with
  // neighbours joined.
  std::vector<std::pair<uint32_t, uint32_t>> inputs_;
  bool inputsKnown_ = true;
  bool readsDeleteMark_ = false;
};

}  // namespace xbase
