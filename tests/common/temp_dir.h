#pragma once
// A fresh directory for one test, removed with everything in it afterwards.
#include <filesystem>
#include <fstream>
#include <string>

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

  std::string write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.make_preferred().string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
