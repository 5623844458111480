// Progress panels, busy panels and message windows as plain console lines.
#include "tables/util.h"

#include "platform/interrupt.h"

namespace tables {

bool ISCOMMANDCALL(Rt&) { return false; }

void SHOWBUSYPANEL(Rt& rt, std::string_view text) { rt.console.newLine(text); }

void HIDEBUSYPANEL(Rt& rt) { rt.console.newLine(); }

// Leaves by exception, not by a return value, so a loop that reports progress is unwound from
// inside PROGRESSINIT or PROGRESSUPDATE. With no request pending it returns at once and costs one
// check.
void STOPIFINTERRUPTED() {
  if (!platform::interrupt::requested()) return;
  platform::interrupt::stopping();
  throw Interrupted();
}

void PROGRESSINIT(Rt& rt, double, std::string_view caption) {
  STOPIFINTERRUPTED();
  rt.console.newLine(caption);
}

// The check comes before the dot, so an interrupted run prints no further dot.
void PROGRESSUPDATE(Rt& rt, const Value&) {
  STOPIFINTERRUPTED();
  rt.console.write(".");
}

void PROGRESSHIDE(Rt&) {}

void MAIN_UPDATE_DATE(Rt&, bool) {}

void ERRORMSG(Rt& rt, std::string_view text) { rt.console.newLine(text); }

void PROCES_INI(Rt&, const Value&) {}

void PROCES_UPDATE(Rt&, const Value&) {}

void ERROR_USE(Rt&, const Value&) {}

void PROCES_END(Rt&) {}

bool ACCESSIBLESUBSYSTEM(Rt&) { return true; }

void SHOWPARENT(Rt&) {}

// Nothing is shown or waited for; the answer is 1 whatever the message.
int CUSTOMMSG(Rt&, const Value&) { return 1; }

bool SAYERROR(Rt&, const Value&) { return false; }

}  // namespace tables
