// Every tag the peer driver wrote in the fixtures, recomputed from the dumped
// records with our compiler: key bytes, key type and length, FOR membership.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "memory_env.h"
#include "xbase/expr/expression.h"

namespace {

namespace fs = std::filesystem;

// Turns each \xHH escape into the single byte it names, so the four characters \x41 become "A". A
// backslash that starts no such escape, or one cut short at the end of the string, is copied as it
// stands.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Empty parts are kept: "a||b" split at the bar gives "a", "" and "b", and an empty string gives
// one empty part. Callers depend on this to find columns by position.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (true) {
    std::size_t n = s.find(sep, pos);
    parts.push_back(s.substr(pos, n == std::string::npos ? std::string::npos : n - pos));
    if (n == std::string::npos) return parts;
    pos = n + 1;
  }
}

struct Table {
  std::string spec;  // for MemoryEnv
  std::vector<char> types;
  std::vector<std::string> names;
  std::vector<int> lens;
  std::vector<std::vector<std::string>> rows;  // recno order; [0] is the delete mark
};

Table readDump(const fs::path& path) {
  Table t;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("# field ", 0) == 0) {
      auto p = split(line, ' ');  // # field i NAME T len dec
      t.names.push_back(p[3]);
      t.types.push_back(p[4][0]);
      t.lens.push_back(std::stoi(p[5]));
      if (!t.spec.empty()) t.spec += ' ';
      // Joins type, length and decimals into MemoryEnv's form, so type C, length 16, decimals 0
      // becomes "C16.0".
      t.spec += p[3] + " " + p[4] + p[5] + "." + p[6];
    } else if (!line.empty() && line[0] != '#') {
      auto p = split(line, '|');
      // Dropping the first column puts the delete mark at row[0] and field f at row[f + 1]. The
      // line is split before unescape runs, so a bar inside a value has to be escaped in the dump.
      std::vector<std::string> row(p.begin() + 1, p.end());
      t.rows.push_back(row);
    }
  }
  return t;
}

void load(MemoryEnv& env, const Table& t, std::size_t r) {
  // Values shorter than their field overwrite only part of it, so the blanks must be restored
  // first or bytes of the previous record would remain.
  env.clear();
  const auto& row = t.rows[r];
  env.setDeleted(row[0] == "*");
  env.setRecno(static_cast<uint32_t>(r + 1));
  for (std::size_t f = 0; f < t.names.size(); ++f) {
    const std::string v = unescape(row[f + 1]);
    const xbase::FieldDesc& d = env.field(static_cast<int>(f));
    char* dst = reinterpret_cast<char*>(env.record().data() + d.offset);
    switch (t.types[f]) {
      case 'M': env.setMemo(t.names[f], v); break;
      case 'N':  // right-aligned as stored
        // A five-character "12.50" in a field of length 8 starts at byte 3, leaving three leading
        // blanks.
        std::memcpy(dst + (d.len - v.size()), v.data(), v.size());
        break;
      default: std::memcpy(dst, v.data(), std::min<std::size_t>(v.size(), d.len));
    }
  }
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string h;
  // The unsigned type matters: a byte such as 0xCF could be negative as plain char and index
  // outside digits.
  for (unsigned char c : bytes) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

// Builds eight bytes whose unsigned byte order is the numeric order. Non-negative values get the
// sign bit flipped and negative ones have every bit inverted: 1.0 goes from 3FF0000000000000 to
// BFF0000000000000, and -1.0 becomes 400FFFFFFFFFFFFF, which sorts below it.
std::string numericKey(double v) {
  if (v == 0) v = 0;  // no negative zero
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  bits = v >= 0 ? bits ^ (uint64_t{1} << 63) : ~bits;
  std::string k(8, '\0');
  // The most significant byte goes first whatever the host's byte order, since the shift runs from
  // 56 down to 0.
  for (int i = 0; i < 8; ++i) k[static_cast<std::size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
  return k;
}

void checkListing(const fs::path& listing) {
  SCOPED_TRACE(listing.filename().string());
  std::ifstream in(listing);
  std::string line;
  std::getline(in, line);
  std::getline(in, line);  // # key <expr> | for <expr> | type T | length n | ... | n keys
  auto p = split(line.substr(2), '|');
  auto trim = [](std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    // For an all-blank string the search returns npos, and adding 1 wraps to 0, so the result is
    // empty.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  };
  const std::string keyExpr = trim(p[0]).substr(4);
  const std::string forExpr = trim(p[1]).substr(4);
  const char type = trim(p[2]).back();
  const int length = std::stoi(trim(p[3]).substr(7));
  const bool unique = trim(p[5]) == "unique";
  // A multiset ignores the order of the listing lines but still counts repeated ones.
  std::multiset<std::string> expected;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') expected.insert(line);
  }

  // The table name is the text before the first dot, so several listings can share one dump.
  const std::string table = listing.filename().string().substr(0, listing.filename().string().find('.'));
  Table t = readDump(listing.parent_path() / (table + ".dump.txt"));
  MemoryEnv env(t.spec, table + ".dbf");
  auto key = xbase::Expression::compile(keyExpr, env);
  EXPECT_EQ(key.type(), type);
  if (type == 'C') {
    EXPECT_EQ(key.length(), length);
  }
  std::optional<xbase::Expression> cond;
  if (forExpr != "-") cond.emplace(xbase::Expression::compile(forExpr, env));

  std::multiset<std::string> actual;
  std::set<std::string> seen;
  std::string text;
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    load(env, t, r);
    // The FOR test precedes the unique test, so a record left out by the condition does not claim
    // its key.
    if (cond && !cond->evalLogical()) continue;
    std::string bytes;
    switch (type) {
      case 'C':
        key.evalText(text);
        bytes = text;
        // Pads a short key with blanks or cuts a long one to the listed length.
        bytes.resize(static_cast<std::size_t>(length), ' ');
        break;
      case 'N': bytes = numericKey(key.evalNumber()); break;
      case 'D': bytes = numericKey(key.eval().date().jdn); break;
      default: bytes = key.evalLogical() ? "T" : "F";
    }
    // In a unique tag only the lowest record number with a given key is kept, because rows are
    // visited in recno order.
    if (unique && !seen.insert(bytes).second) continue;
    actual.insert(std::to_string(r + 1) + " " + hex(bytes));
  }
  EXPECT_EQ(actual, expected);
}

TEST(FixtureKeys, EveryPeerTagRecomputes) {
  int listings = 0;
  for (const char* dir : {"peer-cdx", "peer-cdx-hb"}) {
    const fs::path base = fs::path(FIXTURES_DIR) / dir;
    ASSERT_TRUE(fs::exists(base)) << base;
    for (const auto& e : fs::directory_iterator(base)) {
      if (e.path().string().ends_with(".order.txt")) {
        checkListing(e.path());
        ++listings;
      }
    }
  }
  // The fixed count catches listings that vanish or stop matching the suffix; adding a fixture
  // means changing it.
  EXPECT_EQ(listings, 26);
}

}  // namespace
