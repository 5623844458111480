#pragma once
// A fresh directory for one test, removed with everything in it afterwards.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "common/file_copy.h"
#include "platform/guid.h"

namespace testing_support {

class TempDir {
 public:
  TempDir() {
    std::string name = platform::guidText(platform::newGuid()).substr(1, 36);
    path_ = std::filesystem::temp_directory_path() / ("ledger_test_" + name);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // `relative` uses "/" between parts.
  std::string file(const std::string& relative) const { return (path_ / relative).make_preferred().string(); }
  std::string path() const { return path_.string(); }
  // With its final separator, as the engine's directory settings take it.
  std::string dir() const { return path_.string() + "/"; }

  std::string write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.make_preferred().string();
  }
  // Throws when the file cannot be read (missing, or held exclusively).
  std::string read(const std::string& relative) const {
    std::ifstream in(path_ / relative, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file(relative));
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) throw std::runtime_error("cannot read " + file(relative));
    return bytes;
  }
  // Copies every file of a fixture folder (and its sub-folders) in, writable.
  void copyFrom(const std::filesystem::path& from) const {
    std::filesystem::copy(from, path_,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  }
  // Copies a fixture file (and nothing else) in, writable.
  std::string copy(const std::string& from, const std::string& relative) const {
    testing_support::copyWritable(from, path_ / relative);
    return file(relative);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
