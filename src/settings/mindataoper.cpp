// The changed-operations marker: read-modify-write of an 8-byte date key under
// an open that admits no other opener, together with the accounts' LAST_UPD.
#include "settings/mindataoper.h"

#include <system_error>

#include "platform/file.h"
#include "platform/fs.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/work_area.h"

namespace settings {
namespace {

using xbase::Date;
using xbase::Value;

constexpr std::size_t kMarkerSize = 8;
constexpr std::size_t kAccountWidth = 16;

std::unique_ptr<platform::File> openMarker(const std::string& path) {
  for (int attempt = 0; attempt < kMarkerOpenAttempts; ++attempt) {
    auto r = platform::File::open(path, platform::OpenMode::Exclusive);
    if (r.file) return std::move(r.file);
  }
  return nullptr;
}

void createMarker(const std::string& path) {
  auto r = platform::File::open(path, platform::OpenMode::Create);
  if (!r.file) return;  // the open attempts that follow fail and say so
  try {
    r.file->writeAt(0, "        ", kMarkerSize);
  } catch (const std::system_error&) {
  }
}

// Lowers LAST_UPD of each account in the chart's CODE order, taking each row's
// lock once.
void lowerAccounts(xbase::WorkArea& chart, Date date, const std::string& account1,
                   const std::optional<std::string>& account2) {
  const uint32_t remembered = chart.recno();
  const std::string focus = chart.setOrder(std::string_view("CODE"));
  auto lower = [&](const std::string& code) {
    std::string key = xbase::upper(code);
    if (key.size() < kAccountWidth) key.resize(kAccountWidth, ' ');
    if (!chart.seek(Value(key))) return;
    Value stored = chart.fieldGet("LAST_UPD");
    const Date last = stored.isDate() ? stored.date() : Date{};
    if (!(last.empty() || last > date)) return;
    if (!chart.rlock()) return;
    chart.fieldPut("LAST_UPD", Value(date));
    chart.unlock();
  };
  lower(account1);
  if (account2) lower(*account2);
  chart.setOrder(std::string_view(focus));
  chart.goTo(remembered);
}

}  // namespace

Date lowerMarkerDate(Date stored, Date given) {
  if (stored.empty() || given.empty()) return given;
  return given < stored ? given : stored;
}

Date MINDATAOPER(Rt& rt, std::optional<Date> date, std::optional<std::string> account1,
                 std::optional<std::string> account2) {
  const std::string base = rt.textVar("V9_DBF_PATH");
  const std::string path = rt.engine.resolve(base + "ini\\mindataoper.inc");
  if (!platform::fs::exists(path)) createMarker(path);

  std::unique_ptr<platform::File> file = openMarker(path);
  if (!file) return Date{};

  if (date && account1) {
    const int entry = rt.engine.currentNumber();
    if (xbase::WorkArea* plan = rt.engine.find("Plan")) {
      lowerAccounts(*plan, *date, *account1, account2);
    } else {
      std::string alias;
      if (tables::_DBAREAOPEN(rt, base + "PLAN_SCH.DBF", alias, Value("CODE"))) {
        try {
          lowerAccounts(rt.engine.current(), *date, *account1, account2);
        } catch (...) {
          tables::_DBAREACLOSE(rt, alias);
          rt.engine.select(entry);
          throw;
        }
        tables::_DBAREACLOSE(rt, alias);
      }
    }
    rt.engine.select(entry);
  }

  char bytes[kMarkerSize];
  const std::size_t n = file->readAt(0, bytes, kMarkerSize);
  if (n > 0 && n < kMarkerSize) return Date{};  // unusable: left as it is
  Date marker = n == 0 ? Date{} : xbase::stod(std::string_view(bytes, kMarkerSize));
  if (!date) return marker;

  marker = lowerMarkerDate(marker, *date);
  const std::string key = xbase::dtos(marker);
  try {
    file->writeAt(0, key.data(), kMarkerSize);
  } catch (const std::system_error&) {
    // A short write leaves the marker as the file now holds it; the result stays.
  }
  return marker;
}

}  // namespace settings
