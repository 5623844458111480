#pragma once
// Shared helpers of the index tests: the peer's order listings, a scratch
// directory, and opening fixture files with the key types the listings give.
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "xbase/cdx/index_file.h"
#include "xbase/cdx/tag.h"

namespace cdxtest {

using KeyEntry = std::pair<std::string, uint32_t>;

// Queues the insert or the removal of `e` in `tag` and makes the same
// change to `model`, the entries the tag should end up with.
inline void queueAndModel(xbase::CdxTag& tag, std::set<KeyEntry>& model, const KeyEntry& e, bool insert) {
  const auto* key = reinterpret_cast<const uint8_t*>(e.first.data());
  if (insert) {
    tag.queueInsert(key, e.second);
    model.insert(e);
  } else {
    tag.queueRemove(key, e.second);
    model.erase(e);
  }
}

struct ListingEntry {
  uint32_t recno;
  std::string key;  // raw key bytes, full length
};

struct Listing {
  std::string table, tag, keyExpr, forExpr;
  char type = 'C';
  uint16_t keyLen = 0;
  bool descending = false, unique = false;
  size_t keyCount = 0;
  std::vector<ListingEntry> entries;  // walk order (top to bottom)
};

inline std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

inline std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// <table>.<tag>.order.txt
inline Listing readListing(const std::filesystem::path& p) {
  Listing l;
  const std::string stem = p.filename().string();
  l.table = stem.substr(0, stem.find('.'));
  l.tag = stem.substr(stem.find('.') + 1, stem.find(".order.txt") - stem.find('.') - 1);
  std::ifstream in(p);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.rfind("#", 0) == 0) {
      if (n != 2) continue;
      // # key <expr> | for <expr or -> | type C | length n | ascending | not unique | n keys
      std::vector<std::string> parts;
      std::stringstream ss(line.substr(2));
      std::string part;
      while (std::getline(ss, part, '|')) parts.push_back(trim(part));
      l.keyExpr = parts[0].substr(4);
      l.forExpr = parts[1].substr(4);
      if (l.forExpr == "-") l.forExpr.clear();
      l.type = parts[2].back();
      l.keyLen = static_cast<uint16_t>(std::stoi(parts[3].substr(7)));
      l.descending = parts[4] == "descending";
      l.unique = parts[5] == "unique";
      l.keyCount = std::stoul(parts[6]);
      continue;
    }
    const auto sp = line.find(' ');
    l.entries.push_back({static_cast<uint32_t>(std::stoul(line.substr(0, sp))), fromHex(line.substr(sp + 1))});
  }
  return l;
}

inline std::vector<Listing> listingsIn(const std::filesystem::path& dir, const std::string& table = {}) {
  std::vector<std::filesystem::path> files;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 10 && name.ends_with(".order.txt") && (table.empty() || name.rfind(table + ".", 0) == 0))
      files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<Listing> out;
  for (auto& f : files) out.push_back(readListing(f));
  return out;
}

// Key types by key expression, as the listings of one table give them.
inline xbase::CdxIndex::Options optionsFor(const std::filesystem::path& dir, const std::string& table) {
  std::map<std::string, xbase::CdxKeyType> types;
  for (auto& l : listingsIn(dir, table)) types[l.keyExpr] = static_cast<xbase::CdxKeyType>(l.type);
  xbase::CdxIndex::Options o;
  o.keyType = [types](const std::string& expr, uint16_t) {
    auto it = types.find(expr);
    return it == types.end() ? xbase::CdxKeyType::Character : it->second;
  };
  return o;
}

// For a peer-made fixture itself: tests running in parallel read the same
// file, so it is opened shared and read only.
inline xbase::CdxIndex::Options fixtureOptionsFor(const std::filesystem::path& dir, const std::string& table) {
  xbase::CdxIndex::Options o = optionsFor(dir, table);
  o.shared = true;
  o.readOnly = true;
  return o;
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class ScratchDir {
 public:
  ScratchDir() {
    static int counter = 0;
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("cdx_test_" + std::to_string(rd()) + "_" + std::to_string(++counter));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

}  // namespace cdxtest
