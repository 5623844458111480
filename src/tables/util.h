#pragma once
// The table access layer: the routines every other module uses to open
// tables, append and lock records, copy records to and from lists, make
// record identifiers, report on the console and a few small text, date and
// number helpers. All of them act on the run context and its current work
// area; none throws for an expected refusal (they return false instead).
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tables/rt.h"
#include "xbase/core/value.h"

namespace tables {

using xbase::Value;

// ---------------------------------------------------------------------------
// Opening tables

// Opens `name` (".dbf" appended unless it already ends in a dot and a
// three-character extension) shared, or exclusively, under `alias` in a new
// work area, attaches the index file of the same base name when it exists and
// puts its first order in focus. A name not found as given is looked for in
// V9_DBF_PATH. False when the file is missing (nothing changes then) or the
// open is refused by another user.
bool NETUSE(Rt& rt, std::string_view alias, std::string_view name, bool exclusive = false);
bool NETUSEEXC(Rt& rt, std::string_view alias, std::string_view name);
// Opens a table and its index file as NETUSE does, as a private overlay
// (xbase::Table::openOverlay). False when it is missing or refused.
bool NETUSEOVERLAY(Rt& rt, std::string_view alias, std::string_view name, const xbase::Table::Overlay& overlay);
// NETUSE shared; on success puts `order` (name or number; NIL for none) in focus.
bool NETUSEORD(Rt& rt, std::string_view alias, std::string_view name, const Value& order = {});
// Shared read-only open. Looks for a relative name as given, then in
// V9_DBF_PATH, then in V9_TMP_PATH; prints "Нет файла: <name>" when none exists.
// `further`: an index file name (replaces the attached ones) or a list of
// index file names (attached in addition), or NIL.
bool NETUSERO(Rt& rt, std::string_view alias, std::string_view name, const Value& further = {});

// Puts an order in focus by name or position (0 or NIL: none) in the current
// work area; returns the name of the order that was in focus before ("" for none).
std::string _ORDSETFOCUS(Rt& rt, const Value& order);
// Position of the named order in the current work area, 0 when absent.
int _ORDNUMBER(Rt& rt, std::string_view name);
// Value of field `pos` (from 1) of the current record.
Value _FIELDGET(Rt& rt, int pos);

// ---------------------------------------------------------------------------
// Record locking and field transfer (current work area)

inline constexpr int kLockAttempts = 30;
inline constexpr int kLockRetryMs = 100;

// Appends a blank record (current and locked afterwards), with up to 30
// attempts 0.1 s apart. Fills ROWID with a new identifier when the table has
// it, and USER_CODE / USER_DATE for an alias beginning with "MAIN".
bool ADDREC(Rt& rt);
// Locks the current record (releasing the area's other record locks), with
// up to 30 attempts 0.1 s apart.
bool RECLOCK(Rt& rt);

// Fills `list` (a list value; NIL makes one element per field) with the
// fields of the current record in field order and returns it. Positions
// beyond the last field receive NIL.
Value SCATTER(Rt& rt, const Value& list = {});
// Writes list[i] into field i through FIELDPUT_X, under a record lock taken
// here unless the caller already holds it. Returns the field count.
int GATHER(Rt& rt, const Value& list, const Value& force = {});
// As SCATTER, with (name, value) pairs.
Value SCATTERS(Rt& rt, const Value& list = {});
// Writes every (name, value) pair whose name is a field; no kind check and no
// ROWID protection. Returns the field count.
int GATHERS(Rt& rt, const Value& list);
// Writes one field (position from 1) after checking the position and the
// value's kind against the field's type; mismatches are reported through
// ERRORMSG and nothing is written. ROWID* fields are written only when
// `force` is not empty.
void FIELDPUT_X(Rt& rt, int pos, const Value& value, const Value& force = {});

// A file semaphore: creates or opens `name` so that no other process can open
// it. Returns a handle number, -1 when another process holds it.
long SETSEMAFOR(Rt& rt, std::string_view name);
bool CLOSESEMAFOR(Rt& rt, long handle);

// ---------------------------------------------------------------------------
// Record identifiers

// 22 characters of the identifier alphabet made from a new GUID, in the
// console code page (866).
std::string NEWGUID22(Rt& rt);
// NEWGUID22 converted to the Windows code page (1251): the form stored in tables.
std::string XGUID(Rt& rt);
std::string XGUID22(Rt& rt);
// Registry text of a new GUID: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string NEWGUID38(Rt& rt);
// dir + "tmp_" + XGUID + "." + ext.
std::string TEMPFILE(Rt& rt, std::string_view dir, std::string_view ext = {});

// ---------------------------------------------------------------------------
// Console progress and messages. Texts are console (866) bytes. Every new
// line starts with CR LF, so output begins with an empty line and ends
// without a line break.

bool ISCOMMANDCALL(Rt& rt);
void SHOWBUSYPANEL(Rt& rt, std::string_view text);
void HIDEBUSYPANEL(Rt& rt);
// Both stop the run at this safe point (Interrupted) once a stop was
// requested from outside (platform/interrupt.h).
void PROGRESSINIT(Rt& rt, double total, std::string_view caption);
void PROGRESSUPDATE(Rt& rt, const Value& unused = {});
void PROGRESSHIDE(Rt& rt);
void MAIN_UPDATE_DATE(Rt& rt, bool unused = false);
void ERRORMSG(Rt& rt, std::string_view text);
void PROCES_INI(Rt& rt, const Value& unused = {});
void PROCES_UPDATE(Rt& rt, const Value& unused = {});
void ERROR_USE(Rt& rt, const Value& unused = {});
void PROCES_END(Rt& rt);
bool ACCESSIBLESUBSYSTEM(Rt& rt);
void SHOWPARENT(Rt& rt);
int CUSTOMMSG(Rt& rt, const Value& unused = {});
// Messages meant for a window: shows nothing, returns false.
bool SAYERROR(Rt& rt, const Value& lines = {});

// Thrown at a safe point of a run once a stop was requested from outside
// (Ctrl+C, termination, the console window closed).
struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("the run was interrupted") {}
};
// Throws Interrupted when a stop was requested.
void STOPIFINTERRUPTED();

// ---------------------------------------------------------------------------
// Text, date and number helpers

// Directory of the program file, with its final separator ("" when none).
std::string EXEPATH(Rt& rt);
// The code without trailing hyphens (and the blanks before them), padded with
// blanks to its original length.
std::string TRANCODE(Rt& rt, std::string_view code);
// Splits `text` at every occurrence of `sep` (an empty separator never matches).
std::vector<std::string> LINETOARRAY(Rt& rt, std::string_view text, std::string_view sep = ";");
// a / b; 0 when b rounds to 0 at 8 decimals; nothing when an argument is absent.
std::optional<double> DIV(Rt& rt, std::optional<double> a, std::optional<double> b);
// Russian month name (866) for 1..12; "" outside.
std::string NTOCMONTH_(Rt& rt, int month);
// Seconds as "h:mm:ss".
std::string SECTOTIME(Rt& rt, double seconds);

// ---------------------------------------------------------------------------
// Opening under a temporary alias

// Opens `path` shared (read-only when asked) under a new GUID alias, with its
// index file and `order` in focus. `alias` receives the alias, or "" on
// failure; a failure shows a message box, selects the previous work area
// again and returns false instead of letting the engine's error through.
bool _DBAREAOPEN(Rt& rt, std::string_view path, std::string& alias, const Value& order = {},
                 bool readOnly = false);
// Closes the work area of `alias` when one is open; always true.
bool _DBAREACLOSE(Rt& rt, std::string_view alias = {});
// A fresh 38-character alias (NEWGUID38).
std::string GETTEMPALIAS(Rt& rt);

}  // namespace tables
