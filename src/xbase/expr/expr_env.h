#pragma once
// What a compiled expression may refer to: the fields of its own table and
// the current record, other work areas by alias, the public run settings
// (M->name) and today's date. A work area implements it; tests implement it
// over a plain record buffer.
#include <cstdint>
#include <string>
#include <string_view>

#include "xbase/core/value.h"

namespace xbase {

struct FieldDesc {
  std::string name;     // upper case, at most 10 characters
  char type = 'C';      // C N D L M I B Y T F
  uint16_t len = 0;     // bytes in the record
  uint8_t dec = 0;
  uint32_t offset = 0;  // from the start of the record (the delete flag is byte 0)
};

class ExprEnv {
 public:
  virtual ~ExprEnv() = default;
  // For messages: the table file name.
  virtual std::string_view tableName() const = 0;
  // Field position (0-based) by name, compared without case; -1 when absent.
  virtual int fieldIndex(std::string_view name) const = 0;
  virtual const FieldDesc& field(int index) const = 0;
  // The current record's bytes; byte 0 is the delete flag.
  virtual const uint8_t* recordBuffer() const = 0;
  virtual uint32_t recno() const = 0;
  // The text of a memo field of the current record.
  virtual std::string memoText(int index) const = 0;
  // Another work area, for alias->field; nullptr when no such alias is open.
  virtual ExprEnv* other(std::string_view alias) const = 0;
  // A public run setting by name (without case); nullptr when it does not exist.
  virtual const Value* memvar(std::string_view name) const = 0;
  virtual Date today() const = 0;
};

}  // namespace xbase
