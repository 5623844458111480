#pragma once
// A child process driven through pipes: lines to its standard input, lines
// (or raw bytes) back from its standard output. Every wait is a blocking
// read of the child's answer, never a sleep.
#include <cstdint>
#include <string>

namespace testing_support {

class ChildProcess {
 public:
  explicit ChildProcess(const std::string& program);  // throws std::runtime_error when it cannot start
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void send(const std::string& line);  // a line feed is added
  // The next line without its line feed; "<eof>" when the child has gone.
  std::string readLine();
  std::string readBytes(size_t n);  // fewer only at end of output
  std::string ask(const std::string& line) {
    send(line);
    return readLine();
  }
  // Closes the child's input, which ends it, and waits for its exit code.
  int finish();

 private:
  bool fill();  // reads more output into buffer_; false at end
  std::string buffer_;
  intptr_t in_ = -1, out_ = -1, process_ = -1;
  bool finished_ = false;
  int exitCode_ = -1;
};

}  // namespace testing_support
