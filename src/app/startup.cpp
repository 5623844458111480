// Start-up of a run: public run settings, table-engine settings, the
// accounting variant, the general dictionaries, the chart of accounts and
// the settings table with its three lookups.
#include "app/startup.h"

#include <cctype>
#include <cstdlib>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/core/error.h"

namespace app {

using xbase::Value;

namespace {

const std::vector<BaseEntry>& generalDictionaries() {
  static const std::vector<BaseEntry> list = {
      "Dim_anl",   "SYS_OBJ", "SCH_SEG", "Analit_Seg", "GDIM_ITEM", "GROUP_SEG", "GANALIT",
      {"_VALUTA", "VALUTA"}, {"__PARTNER", "PARTNER"}, "DIC_FRMREE", "DIC_FRMSTR", "DIC_ELEM"};
  return list;
}

void applyEngineSettings(xbase::EngineSettings& s) {
  s.codePage = "RU1251";
  s.newTableVersion = 0x30;
  s.defaultDriver = "DBFCDX";
  s.autoOpenIndexes = false;
  s.lowerCaseFileNames = true;
  s.lockScheme = 3;
  s.century = false;  // dates read and shown as dd/mm/yy
  s.deletedHidden = true;
}

// The whole file, or nothing when it is missing or cannot be read.
std::string readWholeFile(const std::string& path) {
  platform::File::OpenResult opened = platform::File::open(path, platform::OpenMode::SharedReadOnly);
  if (!opened) return {};
  std::string data(static_cast<size_t>(opened.file->size()), '\0');
  data.resize(opened.file->readAt(0, data.data(), data.size()));
  return data;
}

// The variant letter: the 14th character of the last 14-character window
// that starts with "LBL_TYPE" (the file's last character when it ends sooner).
std::optional<char> labelVariant(std::string_view data) {
  constexpr std::string_view marker = "LBL_TYPE";
  std::optional<char> variant;
  for (size_t at = data.find(marker); at != std::string_view::npos; at = data.find(marker, at + 1)) {
    variant = data[std::min(at + 13, data.size() - 1)];
  }
  return variant;
}

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// xBase VAL(): leading blanks, an optional sign, digits and one decimal
// point; whatever follows is ignored and no leading number gives 0.
double leadingNumber(std::string_view s) {
  size_t i = s.find_first_not_of(' ');
  if (i == std::string_view::npos) return 0;
  std::string number;
  if (s[i] == '-' || s[i] == '+') number += s[i++];
  bool point = false;
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      number += s[i];
    } else if (s[i] == '.' && !point) {
      point = true;
      number += '.';
    } else {
      break;
    }
  }
  return std::strtod(number.c_str(), nullptr);
}

// PARAM1 of the settings record found by an exact seek of `key`, without
// trailing blanks; nothing when not found or blank.
std::optional<std::string> settingsValue(Rt& rt, std::string_view key) {
  xbase::WorkArea& area = rt.engine.select("iniGLOBAL_V");
  if (!area.seek(Value(std::string(key)))) return std::nullopt;
  std::string value = trimRight(area.fieldGet("PARAM1").text());
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

int INIVELT(Rt& rt, const std::optional<std::string>& directory) {
  if (!directory) return kStartupNoDirectory;
  int status = kStartupReady;

  const std::string databank = PATHS(rt, *directory);
  if (!platform::fs::isDirectory(databank.empty() ? "." : databank)) {
    // The last character of the argument is dropped unless it is a
    // separator: "/data/bank" names "/data/ban".
    const bool separatorMissing = !databank.empty() && platform::fs::isDirectory(*directory);
    throw xbase::Error("open databank", databank,
                       separatorMissing ? "no such directory (end the directory with its separator, as in " +
                                              *directory + "/)"
                                        : "no such directory");
  }
  rt.setVar("V9_DBF_PATH", databank);
  xbase::EngineSettings& settings = rt.engine.settings();
  settings.searchPath = *directory;
  settings.defaultDirectory = *directory;
  rt.setVar("GLOBALTASK", "00");
  const std::string tmp = PATHS(rt, platform::tempDirectory());
  rt.setVar("V9_TMP_PATH", tmp);
  rt.setVar("GLOBALTMPPATH", tmp);
  rt.setVar("GLOBALVALUTA", std::string(OEM("РУБ")));
  rt.setVar("CURR_BEG", false);
  rt.setVar("CURR_MAIN", 2);
  rt.setVar("LBL_TYPE", "H");
  applyEngineSettings(settings);

  const std::string label = platform::fs::resolvePath(rt.textVar("V9_DBF_PATH") + "LABELINFO.DAT",
                                                      settings.lowerCaseFileNames);
  if (const std::optional<char> variant = labelVariant(readWholeFile(label))) {
    rt.setVar("LBL_TYPE", std::string(1, *variant));
  }
  const std::string variant = rt.textVar("LBL_TYPE");
  rt.setVar("_IS_BUDGET1", variant == "B" || variant == "J");
  rt.setVar("_IS_USN1", variant == "U" || variant == "Y");

  OPENGENERALTABLES(rt);
  if (tables::NETUSE(rt, "Plan", "Plan_Sch.dbf")) rt.engine.current().setVerifyKeys(true);
  if (!tables::NETUSEORD(rt, "iniGLOBAL_V", "ini\\global_v.dbf", "NAME")) {
    throw xbase::Error("open", rt.textVar("V9_DBF_PATH") + "ini\\global_v.dbf",
                       "settings table missing or held exclusively by another user");
  }
  rt.engine.current().setVerifyKeys(true);

  if (const auto begin = settingsValue(rt, "CURR_BEG")) {
    rt.setVar("CURR_BEG", xbase::stod(*begin));
  } else {
    status = kStartupNoPeriodStart;
  }
  if (const auto currency = settingsValue(rt, "FC_0007 ")) rt.setVar("GLOBALVALUTA", xbase::upper(*currency));
  if (const auto decimals = settingsValue(rt, "CURR_MAIN")) {
    rt.setVar("CURR_MAIN", leadingNumber(xbase::upper(*decimals)));
  }
  return status;
}

std::string PATHS(Rt&, std::string_view directory) {
  std::string s(directory);
  for (char& c : s) {
    if (c == '@') c = ' ';
  }
  if (!s.empty() && !platform::fs::isSeparator(s.back())) s.pop_back();
  return s;
}

bool OPENGENERALTABLES(Rt& rt) {
  DBOPENBASES(rt, generalDictionaries());
  const int previous = rt.engine.currentNumber();
  xbase::WorkArea* partner = rt.engine.find("__PARTNER");
  if (!partner) {
    // The dictionaries after a failed one stay closed; name the first of them.
    for (const BaseEntry& entry : generalDictionaries()) {
      if (!rt.engine.used(entry.alias)) {
        throw xbase::Error("open general dictionaries", rt.engine.resolve(entry.table + ".dbf"),
                           "missing or held exclusively by another user, so __PARTNER is not open");
      }
    }
  }
  rt.engine.select("__PARTNER");
  tables::_ORDSETFOCUS(rt, "FULLCODE");
  rt.engine.select(previous);
  return true;
}

bool DBOPENBASES(Rt& rt, const std::vector<BaseEntry>& bases) {
  for (const BaseEntry& entry : bases) {
    if (!tables::NETUSE(rt, entry.alias, entry.table)) return false;
    rt.engine.current().setVerifyKeys(true);
  }
  return true;
}

void DBCLOSEBASES(Rt& rt, const std::vector<BaseEntry>& bases) {
  for (const BaseEntry& entry : bases) rt.engine.close(entry.alias);
}

}  // namespace app
