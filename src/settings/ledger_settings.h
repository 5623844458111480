#pragma once
// The ledger's own settings in "INI\Global_V": LG_MINDATE, LG_MAXDATE,
// LG_LENSCHET (stored as LG_LENSCHE) and LG_LENDTKT, held during a run in
// public variables of the same names.
#include "tables/rt.h"

namespace settings {

using tables::Rt;

// Declares the four public variables and loads them (defaults: empty dates, 16, 13).
void RESTLEDGERINI(Rt& rt);
// Raises LG_LENSCHET to at least 8 and LG_LENDTKT to at least 6, then writes all four.
void SAVELEDGERINI(Rt& rt);
// Raises LG_LENDTKT to the length of the amount's numeral (CURR_MAIN decimals).
void LG_LENDTKT(Rt& rt, double amount);

}  // namespace settings
