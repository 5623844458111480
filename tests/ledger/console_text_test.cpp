// The console's UTF-8 form of the program's 866 texts, and when it applies.
#include <gtest/gtest.h>

#include <string>

#include "tables/console_text.h"
#include "xbase/core/codepage.h"

namespace {

// Each expected literal is the same text that goes through OEM(), so these lines check a round
// trip from UTF-8 to 866 and back.
TEST(ConsoleText, Oem866ToUtf8) {
  EXPECT_EQ(tables::oemToUtf8(OEM("Расчет итого: 01/01/24 Ёё№").str()), "Расчет итого: 01/01/24 Ёё№");
  EXPECT_EQ(tables::oemToUtf8(OEM("АЯапря").str()), "АЯапря");
  EXPECT_EQ(tables::oemToUtf8("\xB3\xC4\xDB"), "│─█");
  // The length is passed explicitly because a plain literal would end at the NUL; the conversion
  // has to carry that byte through.
  EXPECT_EQ(tables::oemToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(ConsoleText, LocaleByThePosixRule) {
  struct Case {
    const char *all, *ctype, *lang;
    bool utf8;
  };
  // The first of all, ctype and lang that is neither null nor empty decides alone: "C" in all
  // beats a UTF-8 lang, while "" in all lets "en_US.UTF-8" in ctype win.
  for (const Case& c : {Case{nullptr, nullptr, "ru_RU.UTF-8", true}, Case{nullptr, nullptr, "C.utf8", true},
                        Case{"C", nullptr, "ru_RU.UTF-8", false}, Case{"", "en_US.UTF-8", "C", true},
                        Case{nullptr, "ru_RU.CP866", "en_US.UTF-8", false}, Case{nullptr, nullptr, nullptr, false},
                        Case{nullptr, "", "POSIX", false}}) {
    EXPECT_EQ(tables::utf8Locale(c.all, c.ctype, c.lang), c.utf8)
        << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-") << " " << (c.lang ? c.lang : "-");
  }
}

}  // namespace
