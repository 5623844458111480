#pragma once
// The ledger databank: the ten ledger tables while they are open, the
// rebuild (erasure, opening balances, turnovers, carry-forward, totals),
// the account hierarchy work table, the balance presentation rules and run
// control.
//
// A write that cannot be appended or locked after the retries of a shared
// ledger stops the rebuild with an xbase::Error naming the table: the
// marker and the change dates are then left as they were, so the next run
// does the work again.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ledger/known_rows.h"
#include "ledger/run_journal.h"
#include "platform/file_patch.h"
#include "tables/rt.h"
#include "xbase/core/value.h"

namespace ledger {

using tables::Rt;
using xbase::Date;

// How a pair of amounts (debit, credit) is shown.
enum class Presentation { Netted, ForcedDebit, ForcedCredit, TwoSided };

// What the postings need of one chart row, read once per rebuild stage.
struct AccountInfo {
  std::string status;
  bool analytic = false;
  std::string category;
  Date lastUpd;
  Presentation accountRule = Presentation::TwoSided;
  Presentation analyticRule = Presentation::Netted;
};

// An account's place in the hierarchy work table, read once per rebuild
// stage: its MaxLevel (0 when it is not there) and the groups above it.
// Group f (3..9) is the work table's field Schet<f-1>, posted at level f-2;
// groupInfo is nullptr where the group is blank or not in the chart.
struct AccountGroups {
  static constexpr int kMaxGroupField = 9;
  int maxLevel = 0;
  std::array<std::string, kMaxGroupField + 1> groups;
  std::array<const AccountInfo*, kMaxGroupField + 1> groupInfo{};
};

namespace detail {
class PostingThread;
}

// Hashes the 16-byte upper-case account keys of the chart cache a word at a
// time (xbase::fastHash), and lets them be looked up without building a string.
struct ChartKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const noexcept;
};

// The module state, one per run context (rt.module<LedgerState>()).
struct LedgerState {
  std::vector<std::string> ledgerTables{"MLedger", "MLedgerK", "MLedgerA", "MLedgerKA", "MLedgerM",
                                        "SLedger", "SLedgerK", "SLedgerA", "SLedgerKA", "SLedgerM"};
  bool ledgerExclusive = false;
  // The rebuild works on private overlays of the ledger files and puts only
  // its changes in place at the end (every run but a full rebuild of a
  // ledger held exclusively); ledgerExclusive is then true, since nobody
  // else sees the overlays, and heldExclusively tells whether the files
  // themselves are held so.
  bool overlay = false;
  bool heldExclusively = false;
  // Per ledger file (its path), what it held as the run's overlay of it
  // began; its patch may only be put in place while it still holds that.
  std::unordered_map<std::string, platform::PatchBase> ledgerFileBases;
  // The rebuild's journal and lock (ini\rebuild.jnl), held from run control
  // to the end of the process; and whether this run repairs one that did
  // not finish.
  std::unique_ptr<RunJournal> journal;
  bool recovering = false;
  // What this run did, for the run log; set as a rebuild goes.
  struct RunSummary {
    bool rebuilt = false;  // a rebuild began
    bool full = false;
    xbase::Date from;         // its first day
    uint64_t operations = 0;  // journal rows walked
    uint64_t rowsAdded = 0;   // ledger rows appended
    // What a run on overlays changed in the ledger tables.
    bool counted = false;
    uint64_t appended = 0, rewritten = 0, deleted = 0, recycled = 0;
  } summary;
  std::string hierarchyAlias;
  // " ИТОГ_" in the console code page until run control converts it.
  std::string totalPrefix;

  LedgerState();

  // Chart rows by upper-case code, valid for one order of Plan; nullopt
  // records an account the order does not hold.
  std::unordered_map<std::string, std::optional<AccountInfo>, ChartKeyHash, std::equal_to<>> chartCache;
  int chartCacheOrder = -1;
  // A copy of the cache holding every row of the order, for a context
  // without Plan: lookups then only ask the cache.
  bool chartCacheComplete = false;
  // The entries of chartCache last looked up, by a hash of their key: a
  // posting asks for the same few accounts over and over, and a look here
  // costs less than one in the map.
  struct RecentChartRow {
    char key[16];
    const std::optional<AccountInfo>* row = nullptr;
  };
  std::array<RecentChartRow, 64> recentChartRows{};
  // Accounts' hierarchy groups by upper-case code; cleared with the chart
  // cache, whose rows they point at.
  std::unordered_map<std::string, AccountGroups, ChartKeyHash, std::equal_to<>> groupsCache;
  // Amounts already measured for LG_LENDTKT: anything within them is no wider.
  double widestPositive = -1, widestNegative = -1;
  // Whether the rebuild may erase and post on helper threads; off, the
  // calling thread does it all.
  bool useHelperThreads = true;
  // While the operations are posted: the helper threads, when there are
  // any.
  detail::PostingThread* postingThread = nullptr;
  // In a helper's own run context: the identifier of the operation being
  // posted, which ADDLEDGERM links to instead of reading it from Main00.
  const std::string* operationId = nullptr;
  // While the operations are posted: the first date posted (the opening
  // balances' date; empty outside a posting), and the latest-dated row
  // written so far from that date on, per family (index: monthly), of each
  // account in the ledger table by its chart row, and of each analytic key
  // prefix (upper case) in the analytic table.
  xbase::Date postingFrom;
  struct LatestRow {
    std::string dateKey;  // DTOS of the row's date
    uint32_t recno = 0;
    bool appended = false;  // by this posting: a new ID, so no row lies under it yet
  };
  std::array<std::unordered_map<const AccountInfo*, LatestRow>, 2> latestRows;
  std::array<std::unordered_map<std::string, LatestRow, ChartKeyHash, std::equal_to<>>, 2> latestAnalyticRows;
  // Every row written so far under an account's latest row when this
  // posting appended it (correspondence rows, and under each the analytic
  // correspondence rows): such a row has rows under it only from here, so
  // they are looked up here instead of in the index. By chart row and
  // family, kept by whichever thread writes the family's correspondence.
  struct NewParent {
    uint32_t recno = 0;  // the parent's record
    detail::KnownRows rows;
  };
  std::array<std::unordered_map<const AccountInfo*, NewParent>, 2> newParents;
};

LedgerState& state(Rt& rt);

// ---- Ledger table set
bool OPENL(Rt& rt);
void OPENLEDGEREXC(Rt& rt);
void CLOSELEDGER(Rt& rt);
bool ADDREC1(Rt& rt);
bool RECLOCK1(Rt& rt);
bool DBUNLOCK1(Rt& rt);
bool SEMAFORLEDGER(Rt& rt, bool on);
bool ISSEMAFORLEDGER(Rt& rt);
void DBCLOSEAREAWITHERASE(Rt& rt);

// ---- Rebuild (start date absent: full rebuild). Returns 2.
int CREATELEDGER(Rt& rt, std::optional<Date> start = std::nullopt);

// ---- Account hierarchy work table
void CREATESCHETTEMPBASE(Rt& rt, bool full);

// ---- Period erasure
void ERASELEDGER(Rt& rt, Date start, bool full);
void DELLEDGERM(Rt& rt, const std::string& parentId, bool monthly);
void MYPACK(Rt& rt, std::optional<std::string_view> text = std::nullopt);

// ---- Turnover posting (the current Main00 row). WRITESCHET hands the row
// it wrote to rowOut when given: its ID and record, and whether it is the
// account's latest row and this posting appended it.
struct WrittenRow {
  std::string id;
  uint32_t recno = 0;
  bool newLatest = false;
};
void WRITESCHETS(Rt& rt, const std::string& account, const std::string& code, const std::string& korAccount,
                 const std::string& korCode, bool debit);
void WRITESCHET(Rt& rt, Date date, double amount, const std::string& account, const AccountInfo& info,
                std::optional<std::string_view> code,
                std::optional<std::string_view> korAccount, std::optional<std::string_view> korCode, bool debit,
                int level, int maxLevel, double& debitChange, double& creditChange, const std::string& category,
                WrittenRow* rowOut = nullptr);
void ADDLEDGERM(Rt& rt, const std::string& parentId, bool monthly);

// ---- Opening balance posting
void WRITESCHETS0(Rt& rt, Date date, double amount, const std::string& account,
                  const std::optional<std::string>& code, bool debit, const std::string& category);
void WRITESCHET0(Rt& rt, Date date, double amount, const std::string& account,
                 const std::optional<std::string>& code, bool debit, int level, int maxLevel,
                 double& debitChange, double& creditChange, const std::string& category);
void COPYANALIT(Rt& rt, const std::string& account, Date source, Date target);

// ---- Balance presentation (Plan stands on the account)
std::string TYPE_SALDO(Rt& rt);
bool ANALITASSCHET(Rt& rt);
void REPLACEOST(Rt& rt, bool analytic = false);
void REPLACEOST0(Rt& rt);
Presentation accountPresentation(Rt& rt);
Presentation analyticPresentation(Rt& rt);
void present(Presentation p, double& debit, double& credit);

// ---- Run control. False when MLedger is refused for reading.
bool OPENLEDGER(Rt& rt, bool full);

}  // namespace ledger
