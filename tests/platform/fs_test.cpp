/*
 * Checks the file-system helpers: matching names against masks, lowering case, listing, simple
 * file operations and finding a path whose case differs from the name on disk. Names are treated
 * as single-byte text with Cyrillic letters above 0x7F, and masks ignore case there as well. The
 * operations report failure through a bool or an empty list. Path tests build expected names with
 * fs::kSeparator, so they hold on either kind of system.
 */
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "common/temp_dir.h"

namespace fs = platform::fs;
using testing_support::TempDir;

// A mask must cover the whole name, so "tmp_*.dbf" refuses "tmp_a.dbf.bak". A star may stand for
// nothing, a question mark needs one character, and "*.*" also takes a name without a dot.
TEST(Fs, MaskMatching) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"main.dbf", "*", true},
      {"main.dbf", "*.*", true},
      {"readme", "*.*", true},
      {"MAIN.DBF", "main.dbf", true},
      {"main.dbf", "*.DBF", true},
      {"main.dbf", "*.cdx", false},
      {"main.dbf", "m?in.*", true},
      {"main.dbf", "m?n.*", false},
      {"tmp_ABC.dbf", "tmp_*.dbf", true},
      {"tmp_.dbf", "tmp_*.dbf", true},
      {"tmp_a.dbf.bak", "tmp_*.dbf", false},
      {"a.b.c", "*.c", true},
      {"abc", "a*b*c", true},
      {"abbc", "a*bc", true},
      {"ab", "ab?", false},
      {"", "*", true},
      {"\xCF\xCB\xC0\xCD.dbf", "\xEF\xEB\xE0\xED.*", true},  // ПЛАН against план
      {"\xA8.txt", "\xB8.txt", true},                           // Ё against ё
  };
  for (const auto& c : cases)
    EXPECT_EQ(fs::matchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(Fs, LowerFoldsAsciiAndCyrillicButNotYo) {
  // 0xC0 and 0xDF move up by 0x20, but 0xA8 stays, although matchesMask treats it as equal to
  // 0xB8. Comparing lowered names is therefore not the same as matching them.
  EXPECT_EQ(fs::lower("Global_V.DBF \xC0\xDF\xA8\xB8"), "global_v.dbf \xE0\xFF\xA8\xB8");
}

TEST(Fs, ListByMask) {
  TempDir dir;
  dir.write("Plan_Sch.DBF", "12345");
  dir.write("plan_sch.cdx", "");
  dir.write("main.dbf", "");
  dir.write("ini/global_v.dbf", "");
  // Joins the entries in the order they are returned, so the expected strings also fix the
  // sorting: by byte value, capitals before small letters. The file inside ini never appears, as
  // the listing does not descend.
  auto names = [&](const char* mask) {
    std::string s;
    for (const auto& e : fs::list(dir.path(), mask)) s += e.name + (e.isDirectory ? "/ " : " ");
    return s;
  };
  EXPECT_EQ(names("*"), "Plan_Sch.DBF ini/ main.dbf plan_sch.cdx ");
  EXPECT_EQ(names("*.dbf"), "Plan_Sch.DBF main.dbf ");
  EXPECT_EQ(names("PLAN_SCH.*"), "Plan_Sch.DBF plan_sch.cdx ");
  EXPECT_EQ(names("*.fpt"), "");
  EXPECT_EQ(fs::list(dir.path(), "plan_sch.dbf").at(0).size, 5u);
  EXPECT_TRUE(fs::list(dir.file("missing"), "*").empty());
}

TEST(Fs, ExistsRemoveRenameCreateDirectory) {
  TempDir dir;
  const std::string a = dir.write("a.dbf", "x");
  const std::string b = dir.file("b.dbf");
  EXPECT_TRUE(fs::exists(a));
  EXPECT_FALSE(fs::isDirectory(a));
  EXPECT_TRUE(fs::rename(a, b));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::remove(b));
  EXPECT_FALSE(fs::remove(b)) << "nothing left to remove";

  const std::string sub = dir.file("sub");
  EXPECT_TRUE(fs::createDirectory(sub));
  EXPECT_TRUE(fs::createDirectory(sub)) << "already there counts as done";
  EXPECT_TRUE(fs::isDirectory(sub));
  // An existing directory counts as success, but a plain file of that name does not.
  EXPECT_FALSE(fs::createDirectory(dir.write("file", "")));
  EXPECT_FALSE(fs::exists(""));
}

TEST(Fs, ResolvePathFindsFilesWhateverTheirCase) {
  TempDir dir;
  const std::string global = dir.write("ini/global_v.dbf", "");
  const std::string plan = dir.write("Plan_Sch.DBF", "");
  const std::string base = dir.path() + fs::kSeparator;

  struct Case {
    const char* name;
    bool lowerCase;
    std::string expected;  // on a case-sensitive file system
  } cases[] = {
      {"INI\\Global_V.DBF", true, global},
      {"ini\\global_v.dbf", false, global},
      {"plan_sch.dbf", true, plan},
      {"PLAN_SCH.DBF", true, plan},
      // Not there: the lower-cased candidate, with the directories that do exist.
      {"INI\\New.DBF", true, base + "ini" + fs::kSeparator + "new.dbf"},
      {"NoDir\\X.DBF", true, base + "NoDir" + fs::kSeparator + "x.dbf"},
      {"NoDir\\X.DBF", false, base + "NoDir" + fs::kSeparator + "X.DBF"},
  };
  for (const auto& c : cases) {
    // The lowerCase flag decides the spelling of a file name that is not found. With it "X.DBF"
    // becomes "x.dbf", while the missing directory "NoDir" keeps its case.
    const std::string r = fs::resolvePath(base + c.name, c.lowerCase);
#ifdef _WIN32
    // File names ignore case here, so the returned spelling may differ from the expected one; the
    // test compares only whether each path exists.
    EXPECT_EQ(fs::exists(r), fs::exists(c.expected)) << c.name << " -> " << r;
#else
    EXPECT_EQ(r, c.expected) << c.name;
#endif
  }
}

// This works on the text alone: directories keep their case even when the flag is set, and an
// empty name stays empty.
TEST(Fs, NativeNameTurnsSeparatorsAndLowersOnlyTheFileName) {
  const std::string s(1, fs::kSeparator);
  EXPECT_EQ(fs::nativeName("C:\\Base\\INI\\Global_V.DBF", true), "C:" + s + "Base" + s + "INI" + s + "global_v.dbf");
  EXPECT_EQ(fs::nativeName("Main.DBF", true), "main.dbf");
  EXPECT_EQ(fs::nativeName("Main.DBF", false), "Main.DBF");
  EXPECT_EQ(fs::nativeName("", true), "");
}
