// The changed-operations marker: read-modify-write of an 8-byte date key under
// an open that admits no other opener, together with the accounts' LAST_UPD.
#include "settings/mindataoper.h"

#include <algorithm>
#include <system_error>

#include "platform/clock.h"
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
constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kNsPerSecond = 1'000'000'000;

std::string markerPath(Rt& rt) {
  return rt.engine.resolve(rt.textVar("V9_DBF_PATH") + "ini\\mindataoper.inc");
}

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
  const std::string path = markerPath(rt);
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

namespace {

// The run's noted marker state, one per context.
struct RunMarker {
  MarkerState atStart;
};

MarkerState stateOf(const platform::File& file) {
  MarkerState s;
  char bytes[kMarkerSize];
  const std::size_t n = file.readAt(0, bytes, kMarkerSize);
  s.readAt = std::chrono::steady_clock::now();
  if (n > 0 && n < kMarkerSize) return s;  // unusable: nobody can write it
  s.bytes.assign(bytes, n);
  try {
    s.modified = file.modificationTime();
  } catch (const std::system_error&) {
    return s;
  }
  s.known = true;
  return s;
}

bool sameState(const MarkerState& a, const MarkerState& b) {
  return a.known && b.known && a.bytes == b.bytes && a.modified == b.modified;
}

Date dateOf(const MarkerState& s) {
  return s.bytes.size() == kMarkerSize ? xbase::stod(std::string_view(s.bytes)) : Date{};
}

int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int64_t markerClockMargin(int64_t stamp) {
  return stamp % kNsPerSecond == 0 ? 2 * kNsPerSecond : 100 * kNsPerMs;
}

const MarkerState& runMarkerState(Rt& rt) { return rt.module<RunMarker>().atStart; }

Date readMarkerForRun(Rt& rt) {
  const std::string path = markerPath(rt);
  if (!platform::fs::exists(path)) createMarker(path);
  MarkerState& noted = rt.module<RunMarker>().atStart;
  noted = MarkerState{};
  // Blanks (or an empty file) are never written again unchanged by a
  // program that marks a change, so their bytes alone tell; a date can be.
  for (int read = 1;; ++read) {
    std::unique_ptr<platform::File> file = openMarker(path);
    if (!file) return Date{};
    noted = stateOf(*file);
    file.reset();
    const Date marker = dateOf(noted);
    if (!noted.known || marker.empty() || read == 2) return marker;
    // The margin again for the file system's clock, which may stamp a
    // write a tick behind the system clock read here.
    const int64_t margin = markerClockMargin(noted.modified);
    const int64_t enough = 2 * margin;
    const int64_t age = systemNow() - noted.modified;
    if (age >= enough) return marker;
    // Once: a stamp ahead of this clock gets that time and no more.
    const int64_t wait = std::min(enough, enough - age);
    platform::sleepMilliseconds(static_cast<uint32_t>(wait / kNsPerMs + 1));
  }
}

bool markerUnchangedSinceRun(Rt& rt) {
  const MarkerState& noted = runMarkerState(rt);
  if (!noted.known) return false;
  std::unique_ptr<platform::File> file = openMarker(markerPath(rt));
  return file && sameState(noted, stateOf(*file));
}

bool resetMarkerAfterRun(Rt& rt, std::optional<FileClock> clock) {
  const MarkerState& noted = runMarkerState(rt);
  if (!noted.known) return false;
  std::unique_ptr<platform::File> file = openMarker(markerPath(rt));
  if (!file || !sameState(noted, stateOf(*file))) return false;
  if (!dateOf(noted).empty()) {
    // The file system's clock read no less than the stamp when the stamp
    // was taken, so at the read it read no less than the stamp less the
    // time between the two (measured up to the taking, not to now: the
    // opens since may have been slow). A write within the margin of that
    // could carry the noted time.
    if (!clock) return false;
    const int64_t readToStamp =
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock->takenAt - noted.readAt).count();
    const int64_t margin = std::max(markerClockMargin(noted.modified), markerClockMargin(clock->stamp));
    if (noted.modified >= clock->stamp - readToStamp - margin) return false;
  }
  try {
    file->writeAt(0, "        ", kMarkerSize);
  } catch (const std::system_error&) {
    return false;  // the marker may still hold its date: keep what it marks
  }
  return true;
}

}  // namespace settings
