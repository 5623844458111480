#pragma once
// The changed-operations marker "ini\mindataoper.inc": one 8-byte date key
// (or 8 blanks) read and rewritten only under an open that admits no other
// opener, with up to 99 back-to-back attempts.
#include <optional>
#include <string>

#include "tables/rt.h"
#include "xbase/core/value.h"

namespace settings {

using tables::Rt;

// Without `date`: reads the marker. With a real date: lowers the marker to it;
// with the empty date: resets it. Given accounts have their LAST_UPD in the
// chart lowered the same way under the same open. Returns the marker after
// the call, or the empty date when it cannot be read.
xbase::Date MINDATAOPER(Rt& rt, std::optional<xbase::Date> date = std::nullopt,
                        std::optional<std::string> account1 = std::nullopt,
                        std::optional<std::string> account2 = std::nullopt);

// The earlier of two dates, where the empty `given` date always wins (it resets).
xbase::Date lowerMarkerDate(xbase::Date stored, xbase::Date given);

inline constexpr int kMarkerOpenAttempts = 99;

}  // namespace settings
