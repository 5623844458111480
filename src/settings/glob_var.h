#pragma once
// The global variable store: named settings kept one per record in tables of
// the GLOB_VAR format (NAME C10, PARAM1 C200, TYPE C1, crc N10, id_st N4,
// user_code C6; one order NAME on "NAME"), shared with the accounting
// application.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tables/rt.h"
#include "xbase/core/value.h"
#include "xbase/dbf/table.h"

namespace settings {

using tables::Rt;

// Reads (write false) or writes (write true) settings. `items` is one name, or a
// list whose items are names or {name, value} pairs. `table` is relative to
// V9_DBF_PATH unless `noDir` (empty means "GLOB_VAR"). `fallback` is a callback:
// with no argument it supplies the value of a name the table lacks, with one it
// receives the value read; anything else counts as absent.
// Read: one value per item (NIL where none). Write: the stored keys written.
// An empty list when the table cannot be created or opened.
xbase::List GLOB_VARS(Rt& rt, const xbase::Value& items, bool write = false,
                      std::string_view table = {}, bool noDir = false,
                      const xbase::Value& fallback = {});

// Creates a GLOB_VAR-format table and its index. With `indexOnly` only the
// index is built and the companion step is skipped. A table whose name
// contains "GLOBAL_V" also gets "INI\INI_Cash" (when missing) and the seven
// FC_ defaults written into GLOB_VAR.
void VARCREATE(Rt& rt, std::string_view table, bool indexOnly = false, bool noDir = false);

// New 22-character record identifiers; no table is touched.
std::string GLOB_STEPPLUS(Rt& rt);
std::string INCSTEP(Rt& rt);

// Named counters in a GLOB_VAR-format table. `name` is a name or a {name,
// value} pair; `value` a number or a text holding one (NIL: increment).
// Returns a number, or the trimmed numeral when the value came as text; NIL
// when the table cannot be opened.
xbase::Value GLOB_STEPPLUSOLD(Rt& rt, const xbase::Value& name, std::string_view table = {},
                              const xbase::Value& value = {}, bool noDir = false,
                              bool positiveOnly = false, const xbase::Value& firstValue = {});

// ---- The text forms of values, shared by every GLOB_VAR-format reader ----

// NAME key: upper-cased, trimmed both sides, blank-padded or cut to 10.
std::string globVarKey(std::string_view name);
// PARAM1 text of a value (not padded); numbers as a 19-character numeral with
// no decimals when whole, else 6. Nothing for values without a text form (kinds
// other than C N D L, numbers too wide for 19 characters).
std::optional<std::string> encodeGlobValue(const xbase::Value& v);
// The value of a PARAM1 text by its TYPE letter; NIL for unknown letters.
xbase::Value decodeGlobValue(std::string_view param1, char type);
// The decimal reading of a number text, with the 8-byte fallback.
double decodeGlobNumber(std::string_view param1);

// Field layout of the GLOB_VAR format, in order.
const std::vector<xbase::FieldSpec>& globVarStructure();

}  // namespace settings
