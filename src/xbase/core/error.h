#pragma once
// The one exception type of the table engine: what was being done, on which
// file, and what is wrong. Callers above the engine let it through; `main`
// prints it as one line and exits with its own code.
#include <stdexcept>
#include <string>

namespace xbase {

class Error : public std::runtime_error {
 public:
  Error(std::string operation, std::string file, std::string description)
      : std::runtime_error(compose(operation, file, description)),
        operation_(std::move(operation)),
        file_(std::move(file)),
        description_(std::move(description)) {}

  const std::string& operation() const noexcept { return operation_; }
  const std::string& file() const noexcept { return file_; }
  const std::string& description() const noexcept { return description_; }

 private:
  static std::string compose(const std::string& op, const std::string& file, const std::string& what) {
    std::string s = op;
    if (!file.empty()) s += " " + file;
    s += ": " + what;
    return s;
  }
  std::string operation_, file_, description_;
};

}  // namespace xbase
