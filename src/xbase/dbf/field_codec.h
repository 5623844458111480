#pragma once
// How a value of each field type sits in the record bytes, as the peer
// driver stores it.
#include <cstdint>
#include <string>

#include "xbase/core/value.h"
#include "xbase/expr/expr_env.h"

namespace xbase {

// The value of a non-memo field: C text bytes, N/F/I/B/Y number, D and T date, L logical.
Value decodeField(const FieldDesc& f, const uint8_t* rec);
// Stores v into a non-memo field. Throws xbase::Error (naming `path`) on a kind
// mismatch, or on a number too wide for the field after filling it with '*'.
void encodeField(const std::string& path, const FieldDesc& f, uint8_t* rec, const Value& v);

// The memo block a memo field points to (0 = no memo). Throws xbase::Error
// naming `path` for a 10-byte pointer that is not blanks followed by digits.
uint32_t memoBlock(const std::string& path, const FieldDesc& f, const uint8_t* rec);
void setMemoBlock(const FieldDesc& f, uint8_t* rec, uint32_t block);

bool isBinaryField(const FieldDesc& f);

}  // namespace xbase
