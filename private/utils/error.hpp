#pragma once

#include <stdexcept>
#include <string>

namespace suite {

// The one error of the suite: a message for standard error and the exit
// status the program ends with. Library code throws it; only main catches it.
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message, int status = 1)
      : std::runtime_error(message), status_(status) {}
  int status() const noexcept { return status_; }

 private:
  int status_;
};

[[noreturn]] inline void fail(const std::string& message, int status = 1) {
  throw FatalError(message, status);
}

// Text of errno for messages that name a file.
std::string systemError();

}  // namespace suite
