// The account hierarchy work table: one row per non-group account with the
// group accounts above it, outermost first, built once per rebuild; and the
// spreading of the accounts' change dates over the hierarchy.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "ledger/FMain.h"
#include "ledger/ledger_support.h"
#include "ledger/rebuild_run.h"
#include "settings/glob_var.h"
#include "settings/mindataoper.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/core/error.h"
#include "xbase/dbf/table.h"

namespace ledger {

using namespace detail;

namespace {

constexpr int kMaxGroups = 7;

std::vector<xbase::FieldSpec> workTableStructure() {
  std::vector<xbase::FieldSpec> fields;
  fields.push_back({"Schet", 'C', 16, 0});
  for (int i = 1; i <= 9; ++i) fields.push_back({"Schet" + std::to_string(i), 'C', 16, 0});
  fields.push_back({"MaxLevel", 'N', 1, 0});
  return fields;
}

// LG_MAXDATE as the settings table holds it, the run's value when the table
// lacks it; the empty date when neither gives a date.
Date storedMaxDate(Rt& rt) {
  auto fallback = std::make_shared<xbase::Callback>([&rt](const xbase::List& args) -> Value {
    if (!args.empty()) return {};
    const Value* v = rt.var("LG_MAXDATE");
    return v ? *v : Value();
  });
  const xbase::List read =
      settings::GLOB_VARS(rt, Value("LG_MAXDATE"), false, "INI\\Global_V", false, Value(fallback));
  return !read.empty() && read[0].isDate() ? read[0].date() : Date{};
}

// Sets LAST_UPD of the current row of the current (shared) work area.
void setChangeDate(Rt& rt, Date d) {
  lockSharedRow(rt);
  rt.engine.current().fieldPut("LAST_UPD", Value(d));
  rt.engine.current().unlock();
}

}  // namespace

void CREATESCHETTEMPBASE(Rt& rt, bool) {
  LedgerState& st = state(rt);
  if (!st.hierarchyAlias.empty()) return;
  AreaGuard guard(rt);

  Date marker = settings::MINDATAOPER(rt);
  const Date last = storedMaxDate(rt);
  const Date begin = currBeg(rt);
  const bool markAll = !marker.empty() && !last.empty() && (marker > last || last < begin);
  if (last.empty() || last < begin) marker = begin;

  WorkArea& plan = use(rt, "Plan");
  const std::string planOrder = requireOrder(plan, "CODE");

  st.hierarchyAlias = "tmp_" + tables::XGUID(rt);
  const std::string base = rt.textVar("V9_TMP_PATH") + st.hierarchyAlias;
  rt.engine.createTable(base + ".dbf", workTableStructure());
  if (!tables::NETUSE(rt, st.hierarchyAlias, base + ".dbf", true)) {
    throw xbase::Error("open", base + ".dbf", "the account hierarchy work table cannot be opened");
  }
  WorkArea& work = rt.engine.current();
  work.orderCreate(base + ".cdx", "SCHET", "UPPER(Schet)", "", false, false);

  if (!tables::NETUSE(rt, "Plan1", "Plan_Sch.dbf")) {
    throw xbase::Error("open", rt.engine.resolve("Plan_Sch.dbf"),
                       "the chart of accounts cannot be opened a second time");
  }
  WorkArea& groups = rt.engine.current();
  groups.setVerifyKeys(true);
  groups.setFilter("FIELD->Status==\"0\"");

  // The group, if any, of each code prefix, sought once: accounts share
  // their prefixes. The group's change date is read afresh at each use,
  // since this loop moves it.
  struct GroupRow {
    std::uint32_t recno;
    Value code;
  };
  std::unordered_map<std::string, std::optional<GroupRow>> groupOf;
  auto groupAt = [&](const std::string& prefix) -> const std::optional<GroupRow>& {
    auto it = groupOf.find(prefix);
    if (it == groupOf.end()) {
      std::optional<GroupRow> row;
      if (groups.seek(Value(prefix))) row = GroupRow{groups.recno(), groups.fieldGet("SCHET")};
      it = groupOf.emplace(prefix, std::move(row)).first;
    }
    return it->second;
  };

  rt.engine.select(plan.number());
  plan.setFilter("Status!=\"0\"");
  std::optional<ReadAheadWalk> planWalk(plan);
  for (plan.goTop(); !plan.eof(); plan.skip(1)) {
    const std::string code = xbase::upper(text(plan, "SCHET"));
    if (markAll) setChangeDate(rt, marker);
    const Date changed = date(plan, "LAST_UPD");

    work.append();
    work.fieldPut("Schet", Value(code));
    work.fieldPut("Schet1", Value(fit(st.totalPrefix + text(plan, "PSCHET_CTG"), 16)));
    int maxLevel = 1;
    int n = 0;
    for (std::size_t p = 2; p <= 16 && p <= code.size(); ++p) {
      if (code[p - 1] == ' ') break;
      const std::optional<GroupRow>& group = groupAt(pad16(code.substr(0, p)));
      if (!group) continue;
      n = std::min(n + 1, kMaxGroups);
      work.fieldPut("Schet" + std::to_string(n + 1), group->code);
      maxLevel = std::max(maxLevel, n + 1);
      if (!changed.empty()) {
        groups.goTo(group->recno);
        const Date own = date(groups, "LAST_UPD");
        if (own.empty() || changed < own) {
          rt.engine.select(groups.number());
          setChangeDate(rt, changed);
          rt.engine.select(plan.number());
        }
      }
    }
    work.fieldPut("MaxLevel", Value(maxLevel));
  }

  // Every account under a changed group, group accounts included, is posted
  // again from the group's date on: each takes the earliest date of the
  // changed groups above it and its own.
  std::vector<std::pair<std::string, Date>> changedGroups;
  planWalk.reset();
  requireOrder(groups, "CODE_UPD");
  {
    const ReadAheadWalk groupsWalk(groups);
    for (groups.goTop(); !groups.eof(); groups.skip(1)) {
      changedGroups.emplace_back(xbase::upper(trimRight(text(groups, "SCHET"))), date(groups, "LAST_UPD"));
    }
  }
  rt.engine.select(plan.number());
  plan.clearFilter();
  for (const auto& [group, when] : changedGroups) {
    if (group.empty()) continue;
    for (plan.seek(Value(group)); !plan.eof(); plan.skip(1)) {
      const std::string code = xbase::upper(text(plan, "SCHET"));
      if (code.compare(0, group.size(), group) != 0) break;
      if (trimRight(code) == group) continue;
      const Date own = date(plan, "LAST_UPD");
      if (own.empty() || when < own) setChangeDate(rt, when);
    }
  }

  rt.engine.close("Plan1");
  rt.engine.select(plan.number());
  plan.setOrder(std::string_view(planOrder));
  clearChartCache(rt);
}

namespace detail {

void eraseHierarchy(Rt& rt) {
  LedgerState& st = state(rt);
  if (!st.hierarchyAlias.empty() && rt.engine.used(st.hierarchyAlias)) {
    AreaGuard guard(rt);
    rt.engine.select(st.hierarchyAlias);
    DBCLOSEAREAWITHERASE(rt);
  }
  st.hierarchyAlias.clear();
}

}  // namespace detail
}  // namespace ledger
