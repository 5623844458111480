// Opening a table for a moment under a throw-away alias, so that a work area
// carrying the table's usual alias is left alone; a failure is reported in a
// message box instead of letting the engine's error through.
#include <exception>

#include "tables/table_names.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/core/error.h"

namespace tables {

namespace {

// "Не удалось открыть файл C:\BASE\PLAN_SCH.DBF." CR LF "Возможно ...", with the
// program's own text in the Windows code page for the window system.
std::string openFailureText(std::string_view path) {
  std::string name = xbase::upper(path);
  for (size_t at = name.find(".DBF"); at != std::string::npos; at = name.find(".DBF", at)) name.erase(at, 4);
  std::string text(ANSI("Не удалось открыть файл "));
  text += name;
  text += ".DBF.\r\n";
  text += ANSI("Возможно он открыт эксклюзивно или не существует.");
  return text;
}

}  // namespace

bool _DBAREAOPEN(Rt& rt, std::string_view path, std::string& alias, const Value& order, bool readOnly) {
  alias = GETTEMPALIAS(rt);
  const int previous = rt.engine.currentNumber();
  const std::string file(path);
  try {
    const xbase::OpenStatus status =
        rt.engine.use(file, alias, readOnly ? xbase::Mode::ReadOnly : xbase::Mode::Shared);
    if (status != xbase::OpenStatus::Ok) throw xbase::Error("open", file, "refused or not found");
    xbase::WorkArea& area = rt.engine.current();
    const std::string indexFile = withExtension(file, ".cdx");
    if (rt.engine.fileExists(indexFile)) {
      area.orderListClear();
      area.orderListAdd(indexFile);
      area.setOrder(1);
      area.goTop();
    }
    if (!order.isNil()) _ORDSETFOCUS(rt, order);
    return true;
  } catch (const std::exception&) {
    // A table that opened before the failure is not left behind under an
    // alias nobody knows any more.
    rt.engine.close(alias);
    rt.engine.select(previous);
    alias.clear();
    rt.messageBox(openFailureText(path));
    return false;
  }
}

bool _DBAREACLOSE(Rt& rt, std::string_view alias) {
  if (!alias.empty()) rt.engine.close(alias);
  return true;
}

std::string GETTEMPALIAS(Rt& rt) { return NEWGUID38(rt); }

}  // namespace tables
