#pragma once
// The table dump text: a header block describing the file, then one line per
// record, deleted ones included, with every field in a plain ASCII form.
#include <cstdint>
#include <ostream>
#include <string>

#include "xbase/dbf/table.h"

namespace xbase {

// Writes the whole dump of `table`; the table line names the file without its directory.
void writeDump(Table& table, std::ostream& out);
std::string dumpText(Table& table);

// One field of record `rec` in its dump form.
std::string dumpField(Table& table, const uint8_t* rec, int index);

}  // namespace xbase
