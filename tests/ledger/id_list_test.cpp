// The erasure's identifier lists: sorted into byte order (which is how the
// index orders identifiers) and each identifier kept once, including
// identifiers that differ only after their first eight bytes and bytes
// above 0x7F, which a signed comparison would put first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/id_list.h"

using ledger::detail::IdList;

namespace {

std::vector<std::string> contents(const IdList& list) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.size(); ++i) out.emplace_back(list[i]);
  return out;
}

TEST(IdList, SortsInByteOrderAndKeepsEachOnce) {
  IdList list(10);
  for (const char* id : {"ZZZZZZZZZZ", "AAAAAAAAAB", "\xC0" "AAAAAAAAA", "AAAAAAAAAA", "AAAAAAAAAB", "0000000000",
                         "AAAAAAAA" "\xDB" "A", "AAAAAAAA0A"})
    list.add(id);
  list.sortUnique();
  EXPECT_EQ(contents(list), (std::vector<std::string>{"0000000000", "AAAAAAAA0A", "AAAAAAAAAA", "AAAAAAAAAB",
                                                      "AAAAAAAA" "\xDB" "A", "ZZZZZZZZZZ", "\xC0" "AAAAAAAAA"}));
}

TEST(IdList, FitsEachIdentifierToTheWidth) {
  IdList narrow(4);
  narrow.add("AB");
  narrow.add("ABCDEF");
  IdList wide(6);
  wide.add("XY");
  narrow.append(wide);
  EXPECT_EQ(contents(narrow), (std::vector<std::string>{"AB  ", "ABCD", "XY  "}));
  IdList tiny(3);
  for (const char* id : {"b", "a", "b"}) tiny.add(id);
  tiny.sortUnique();
  EXPECT_EQ(contents(tiny), (std::vector<std::string>{"a  ", "b  "}));
  IdList none(22);
  none.sortUnique();
  EXPECT_TRUE(none.empty());
}

}  // namespace
