#pragma once
// The scope registry: per work area, the scope record that this program has
// set on its orders, so that scopes can be cleared, stacked and put back.
//
// A scope record is a list of 6 values: key expression (NIL: no range),
// lower bound, upper bound (NIL: same as lower), a logical (always false
// here), the order names it belongs to (NIL: any), and the enclosing record
// (0 when none).
#include <string>
#include <string_view>
#include <vector>

#include "tables/rt.h"
#include "xbase/core/value.h"

namespace scope {

using tables::Rt;

// Per-process state, reached through rt.module<scope::Registry>().
struct Registry {
  // Entry n-1 is the record in force on work area n, or NIL.
  std::vector<xbase::Value> entries;
};

// Applies a record, builds a new one from a key expression, or clears (no
// first argument), on the current work area. Returns the record in force before.
//   what:      NIL clear | a record (list) | key expression text
//   lower, upper, orders: for a new record
//   stack:     true puts the record over the one in force
//   focusOnly: given (not NIL) and no order list: only the order in focus;
//              true also fixes that order in a new record's list
xbase::Value SETSCOPE(Rt& rt, const xbase::Value& what = {}, const xbase::Value& lower = {},
                      const xbase::Value& upper = {}, const xbase::Value& orders = {},
                      const xbase::Value& stack = {}, const xbase::Value& focusOnly = {});

// The current work area's record (NIL when none).
xbase::Value GETSCOPE(Rt& rt);

// Filter text equivalent to the current work area's record for an order
// (the order in focus when `order` is not a text); ".T." when none applies.
std::string SCOPEMACRO(Rt& rt, const xbase::Value& order = {});
// The same text compiled against the current work area into a callback of no argument.
xbase::Value SCOPEBLOCK(Rt& rt, const xbase::Value& order = {});

// Keys in the scoped order (or the record count when no order is in focus).
double SCOPECOUNT(Rt& rt, const xbase::Value& order = {});

// Forgets the current work area's record and closes the work area.
void DCLOSEAREA(Rt& rt);
// Empties the registry and closes every work area.
void DCLOSEALL(Rt& rt);

// An order's key expression without a final +"  ".
std::string DINDEXKEY(Rt& rt, int position);
std::string DORDKEY(Rt& rt, const xbase::Value& order, std::string_view indexFile = {});

// The xBase literal of a bound: "text" or [text], numeral, Ctod("..."), .T./.F.
std::string scopeLiteral(Rt& rt, const xbase::Value& bound);

}  // namespace scope
