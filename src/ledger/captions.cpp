// Display captions of the current ledger row.
#include "ledger/captions.h"

#include <cstdio>

#include "tables/util.h"
#include "xbase/core/date.h"
#include "xbase/work_area.h"

namespace ledger {
namespace {

// Capital letters of the console code page (866): Latin, А-П, Р-Я and Ё.
char upper866(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 0x20);
  // Lower-case Cyrillic lies in two blocks of this code page: 0xA0-0xAF moves down to 0x80-0x8F,
  // and 0xE0-0xEF to 0x90-0x9F, hence the two offsets.
  if (c >= 0xA0 && c <= 0xAF) return static_cast<char>(c - 0x20);
  if (c >= 0xE0 && c <= 0xEF) return static_cast<char>(c - 0x50);
  if (c == 0xF1) return static_cast<char>(0xF0);
  return ch;
}

std::string textField(xbase::WorkArea& area, std::string_view name) {
  xbase::Value v = area.fieldGet(name);
  return v.isText() ? v.text() : std::string();
}

// Skips leading blanks and stops at the first other non-digit, so " 2" gives 2, while a blank
// LEVEL gives 0, the same as "0".
int rowLevel(xbase::WorkArea& area) {
  const std::string level = textField(area, "LEVEL");
  int n = 0;
  for (char c : level) {
    if (c == ' ' && n == 0) continue;
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Because rowLevel gives 0 for a blank LEVEL too, the text must actually hold a zero for the row
// to count as a total.
bool isTotalRow(xbase::WorkArea& area) {
  const std::string level = textField(area, "LEVEL");
  return level.find_first_not_of(' ') != std::string::npos && rowLevel(area) == 0 &&
         level.find('0') != std::string::npos;
}

}  // namespace

std::string GETNAME(Rt& rt) {
  xbase::WorkArea& area = rt.engine.current();
  if (!isTotalRow(area)) return textField(area, "SCHET");
  xbase::Value date = area.fieldGet("DATE");
  if (!date.isDate() || date.date().empty()) return {};
  char year[8];
  std::snprintf(year, sizeof year, "%04d", xbase::year(date.date()));
  std::string month = tables::NTOCMONTH_(rt, xbase::month(date.date())).substr(0, 3);
  for (char& c : month) c = upper866(c);
  return std::string(year) + "/" + month;
}

std::string GETNAME0(Rt& rt, int level, const xbase::Value& hasAnalytics) {
  xbase::WorkArea& area = rt.engine.current();
  // With level 2, a group row of LEVEL 2 or more shows "+", while one of LEVEL 1 or a total row
  // shows "-".
  if (textField(area, "STATUS") != "1") return level <= rowLevel(area) ? "+" : "-";
  return hasAnalytics.empty() ? " " : "A";
}

}  // namespace ledger
