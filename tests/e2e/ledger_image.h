#pragma once
// The ten ledger tables reduced to what a rebuild must get right, free of
// record identifiers and record order: one text line per row, in which
// links appear as the lines of the rows they point to. Two ledgers are
// equal when their images are.
#include <map>
#include <string>
#include <vector>

namespace e2e {

// Table name ("mledger", "mledgerk", ...) -> sorted lines.
using LedgerImage = std::map<std::string, std::vector<std::string>>;

// The image of the ledger tables in dir, as written by a rebuild. Also
// checks what the image cannot show: identifiers present and unique, links
// that lead to an existing row. Problems are appended to `problems`.
LedgerImage readLedgerImage(const std::string& dir, std::vector<std::string>& problems);

// Differences as readable lines ("- expected" / "+ actual"), at most `limit` per table.
std::vector<std::string> compareImages(const LedgerImage& expected, const LedgerImage& actual, size_t limit = 8);

// Amounts as text of hundredths, the form both images use.
std::string money(long long cents);

}  // namespace e2e
