/*
 * Compiles a tag's key and FOR expressions once, then makes the key bytes for whatever record the
 * expressions evaluate against. The constructor fixes key type and length from the key expression
 * and gathers the byte ranges of the fields both expressions read. key() relies on that type and
 * length and does not test the FOR condition.
 */
#include "xbase/cdx/key_maker.h"

#include <algorithm>

#include "xbase/cdx/cdx_format.h"
#include "xbase/core/error.h"

namespace xbase {

CdxKeyMaker::CdxKeyMaker(std::string_view keyExpr, std::string_view forExpr, ExprEnv& env)
    : keyExpr_(Expression::compile(keyExpr, env)) {
  // A FOR text that is empty or all blanks counts as no condition, so forExpr_ stays unset.
  bool blankFor = forExpr.find_first_not_of(' ') == std::string_view::npos;
  if (!blankFor) forExpr_.emplace(Expression::compile(forExpr, env));
  switch (keyExpr_.type()) {
    case 'C': {
      type_ = CdxKeyType::Character;
      const int len = keyExpr_.length();
      if (len <= 0 || len > kCdxMaxKeyLen)
        throw Error("index key", std::string(env.tableName()),
                    "key " + std::string(keyExpr) + " is " + std::to_string(len) + " bytes long; 1 to 240 allowed");
      keyLen_ = static_cast<uint16_t>(len);
      break;
    }
    case 'N': type_ = CdxKeyType::Numeric; keyLen_ = 8; break;
    case 'D': type_ = CdxKeyType::Date; keyLen_ = 8; break;
    case 'L': type_ = CdxKeyType::Logical; keyLen_ = 1; break;
    default:
      throw Error("index key", std::string(env.tableName()),
                  std::string("key ") + std::string(keyExpr) + " has type " + keyExpr_.type() + ", which cannot be indexed");
  }
  if (forExpr_ && forExpr_->type() != 'L')
    throw Error("index key", std::string(env.tableName()), "FOR condition " + std::string(forExpr) + " is not logical");
  noteInputs(keyExpr_, env);
  if (forExpr_) noteInputs(*forExpr_, env);
  std::sort(inputs_.begin(), inputs_.end());
  std::vector<std::pair<uint32_t, uint32_t>> joined;
  // Sorted ranges that overlap or touch are merged: (1,10) and (11,5) become (1,15). The max keeps
  // the longer end when a range lies inside the previous one.
  for (const auto& [offset, len] : inputs_) {
    if (!joined.empty() && offset <= joined.back().first + joined.back().second)
      joined.back().second = std::max(joined.back().second, offset + len - joined.back().first);
    else
      joined.emplace_back(offset, len);
  }
  inputs_.swap(joined);
}

void CdxKeyMaker::noteInputs(const Expression& e, const ExprEnv& env) {
  readsDeleteMark_ = readsDeleteMark_ || e.readsDeleteMark();
  const std::vector<int>* fields = e.ownFields();
  // Without a field list inputs_ may be incomplete, so it can be relied on only while inputsKnown_
  // holds. The delete mark is noted before this return, so it is not lost.
  if (!fields) {
    inputsKnown_ = false;
    return;
  }
  for (int i : *fields) inputs_.emplace_back(env.field(i).offset, env.field(i).len);
}

void CdxKeyMaker::key(std::string& out) const {
  switch (type_) {
    case CdxKeyType::Character:
      keyExpr_.evalText(out);
      // Pads or cuts, since the evaluated text may differ from the fixed key length.
      out.resize(keyLen_, ' ');
      return;
    case CdxKeyType::Numeric:
    case CdxKeyType::Date: {
      double v;
      if (type_ == CdxKeyType::Numeric) {
        v = keyExpr_.evalNumber();
      } else {
        const Value d = keyExpr_.eval();
        // A result that is not a date is keyed as 0 instead of throwing, unlike in
        // cdxKeyFromValue.
        v = d.isDate() ? d.date().jdn : 0;
      }
      out.resize(8);
      cdxEncodeNumber(v, reinterpret_cast<uint8_t*>(out.data()));
      return;
    }
    case CdxKeyType::Logical:
      out.assign(1, keyExpr_.evalLogical() ? 'T' : 'F');
      return;
  }
}

}  // namespace xbase
