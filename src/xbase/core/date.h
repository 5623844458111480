#pragma once
// Calendar dates as Julian day numbers (Date, 0 = empty) and their xBase text
// forms.
#include <string>
#include <string_view>

#include "xbase/core/value.h"

namespace xbase {

// The empty Date when year/month/day is not a valid Gregorian date.
Date makeDate(int year, int month, int day);
// 0,0,0 for the empty date.
void splitDate(Date d, int& year, int& month, int& day);
int year(Date d);
int month(Date d);
int day(Date d);

// "YYYYMMDD"; eight blanks for the empty date.
std::string dtos(Date d);
// Eight digits YYYYMMDD forming a valid date -> Date; anything else -> empty.
Date stod(std::string_view s);
// "dd/mm/yy" or "dd/mm/yyyy"; "  /  /  " (or "  /  /    ") when empty.
std::string dtoc(Date d, bool century = false);
// Inverse of dtoc. A two-digit year yy means 19yy. Invalid text -> empty.
Date ctod(std::string_view s, bool century = false);

// First / last day of the month; empty stays empty.
Date bom(Date d);
Date eom(Date d);
// The same day n months later (n may be negative), clamped to the month end.
Date addMonths(Date d, int n);

}  // namespace xbase
