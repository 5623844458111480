#pragma once
// The checks of `dbftool verify`. Each looks at one kind of fact, so that
// one wrong figure in the ledger shows up as one finding, not as a chain of
// them: a row's balances are checked against its own turnover and against
// the row before it; turnovers against the journal, the daily rows, the
// rows beneath a group and the level-1 rows of a total.
#include <string>

#include "verify_bank.h"

namespace dbftool::verify {

// Every row of a family: repeated rows; closing = opening + turnover for
// the accounts whose balance postings move; each row opening with the
// closing of the account's row before it; in the monthly family no month
// missing from an account's first row to `endDate` (YYYYMMDD). Analytic
// rows likewise, and their turnovers adding up to their account row's.
// `start` is the period start (YYYYMMDD, 0 when unknown): rows there take
// the opening balances and open afresh.
void checkRows(const Family& f, const Chart& chart, int start, int endDate, Findings& out);

// Monthly turnovers of every account that is not a group account against
// the live operations the journal posts to it in that month.
void checkJournal(const Family& monthly, const Chart& chart, const Journal& journal, Findings& out);

// Monthly turnovers of every account against the sum of its daily rows of the month.
void checkDailySums(const Family& monthly, const Family& daily, const Chart& chart, Findings& out);

// Monthly group rows against the rows of the accounts beneath them: the
// turnovers, the movement of the balance, and the opening of a group's
// first row.
void checkGroups(const Family& monthly, const Chart& chart, const Journal& journal, Findings& out);

// Every total row against the sums of its category's level-1 rows of its
// month, and a total row for each category and month with level-1 rows.
void checkTotals(const Family& monthly, const Chart& chart, Findings& out);

// Correspondence rows pointing to ledger rows and adding up to the
// turnovers of an account's own rows, analytic correspondence rows
// pointing to correspondence rows, links to either and to a live
// operation, and each operation linked as often as its postings require.
// Returns the number of rows read.
size_t checkLinks(const std::string& dir, const Family& f, const Chart& chart, const Journal& journal, Findings& out);

// The latest date of the monthly ledger: the month up to which balances are carried.
int ledgerEndDate(const Family& monthly);

}  // namespace dbftool::verify
