#pragma once
// The report work-table catalogue: opening a list of tables a report needs,
// where fixed names stand for temporary work tables created empty, with their
// structure and order, in GLOBALTMPPATH.
#include <string>
#include <string_view>
#include <vector>

#include "tables/rt.h"
#include "xbase/core/value.h"
#include "xbase/dbf/table.h"

namespace worktables {

using tables::Rt;

// Per-process state, reached through rt.module<worktables::Catalogue>().
struct Catalogue {
  // Table and index files of MY_METKA work tables; erased by every M_CLOSE_BASE.
  std::vector<std::string> tempFileList;
};

// Opens every entry (text, {name[, exclusive]}, or {alias, file, index[, exclusive]}).
// Each entry becomes a 5-element list whose element 5 says whether its alias
// was open before. `created` receives the table and index file of every work
// table made. Returns false at the first entry that fails to open.
bool M_OPEN_BASE(Rt& rt, xbase::List& entries, xbase::List& created, bool noPrefix = false,
                 bool noProgress = false);

// Closes what M_OPEN_BASE opened (not tables open before it) and erases the
// MY_METKA files.
void M_CLOSE_BASE(Rt& rt, const xbase::List& entries);

// The file name between the last "\" (or "/") and the last ".".
std::string TAGNNAME(std::string_view file);

// A catalogue work table: its fields, order name (empty: the file's base
// name) and key expression(s).
struct WorkTableLayout {
  std::string name;
  std::vector<xbase::FieldSpec> fields;
  std::vector<std::pair<std::string, std::string>> orders;  // {tag ("" = base name), key}
};
// The catalogue entry for a name (upper case), or nullptr.
const WorkTableLayout* findWorkTable(std::string_view name);
const std::vector<WorkTableLayout>& workTableCatalogue();

}  // namespace worktables
