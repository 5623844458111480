#pragma once
// Display captions of the current ledger row.
#include <string>

#include "tables/rt.h"
#include "xbase/core/value.h"

namespace ledger {

using tables::Rt;

// Total rows (LEVEL "0"): "YYYY/" + the month's first three letters in
// capitals (console code page), or "" when undated; other rows: SCHET as stored.
std::string GETNAME(Rt& rt);
// "+"/"-" for group and total rows by level, "A"/" " for posting rows by
// whether they have analytics.
std::string GETNAME0(Rt& rt, int level, const xbase::Value& hasAnalytics = {});

}  // namespace ledger
