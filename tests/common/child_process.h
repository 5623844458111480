#pragma once
// A child process driven through pipes: lines to its standard input, lines
// (or raw bytes) back from its standard output. Every wait is a blocking
// read of the child's answer, never a sleep.
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  explicit ChildProcess(const std::string& program);  // throws std::runtime_error when it cannot start
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void send(const std::string& line);  // a line feed is added
  // The next line without its line feed; "<eof>" when the child has gone.
  std::string readLine();
  std::string readBytes(size_t n);  // fewer only at end of output
  // Reads until the output so far contains `text`; false at end of output.
  // What was read stays readable.
  bool readUntil(const std::string& text);
  // Everything the child writes until it ends.
  std::string readAll();
  // POSIX: sends the signal. Windows: SIGKILL ends the process as
  // TerminateProcess does; other signals are not sent (false).
  bool signal(int sig);
  // Windows: delivers a console control event (CTRL_C_EVENT,
  // CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, ...) the way the system does, on a
  // new thread of the child at the system's control routine, so that it
  // needs no console shared with the child. POSIX: false.
  bool consoleEvent(unsigned event);
  // Sends a line and returns the child's answer line.
  std::string ask(const std::string& line) {
    send(line);
    return readLine();
  }
  // Closes the child's input, which ends it, and waits for its exit code:
  // the code as a parent sees it, where a POSIX child killed by a signal
  // gives 128 + the signal's number.
  int finish();

 private:
  bool fill();  // reads more output into buffer_; false at end
  std::string buffer_;
  intptr_t in_ = -1, out_ = -1, process_ = -1;
  bool finished_ = false;
  int exitCode_ = -1;
};

}  // namespace testing_support
