#include "output.hpp"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "error.hpp"

namespace suite {

std::string systemError() {
  return std::strerror(errno);
}

namespace {

std::string streamName(std::FILE* out) {
  if (out == stdout) return "standard output";
  if (out == stderr) return "standard error";
  return "output stream";
}

}  // namespace

void printLine(std::FILE* out, std::string_view line) {
  bool ok = std::fwrite(line.data(), 1, line.size(), out) == line.size();
  ok = ok && std::fputc('\n', out) != EOF;
  ok = ok && std::fflush(out) == 0;
  if (!ok) fail("error writing to " + streamName(out) + ": " + systemError());
}

void printWarning(std::string_view line) {
  // One write, so that lines from the walk's threads never interleave.
  std::string whole(line);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

int runMain(const std::function<int()>& body) {
  int status = 0;
  try {
    status = body();
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
      fail("error writing to standard output: " + systemError());
  } catch (const FatalError& error) {
    std::fflush(stdout);
    printWarning(error.what());
    return error.status();
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    printWarning("out of memory");
    return 1;
  } catch (const std::exception& error) {
    // Anything else still ends the run through here, so that the outputs'
    // owners are unwound (an exception that no handler takes may skip that).
    std::fflush(stdout);
    printWarning(std::string("unexpected error: ") + error.what());
    return 1;
  }
  return status;
}

}  // namespace suite
