#pragma once
// Numbers as the table driver writes and reads N fields: right-aligned text,
// round half away from zero after reducing to 15 significant digits, no
// negative zero, asterisks on overflow.
#include <string>
#include <string_view>

namespace xbase {

// Writes v into exactly `width` bytes with `dec` decimals. Returns false on
// overflow, with the field filled with '*'.
bool formatNumber(double v, int width, int dec, char* out);
std::string formatNumber(double v, int width, int dec);
// The same rounding as a number (xBase ROUND).
double roundTo(double v, int dec);
// Reads an N field's text as the driver does; blank or junk reads as 0.
double parseNumber(std::string_view field);
// xBase STR(): default width 10; dec -1 means 0 decimals.
std::string str(double v, int width = 10, int dec = -1);

}  // namespace xbase
