#pragma once

// What the code between construction and finish() writes to a file
// descriptor (1 for standard output, 2 for standard error), caught in a file.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "fixtures.hpp"

class CapturedFd {
 public:
  CapturedFd(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    flush();
    saved_ = dup(fd_);
    const int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, fd_);
    close(file);
  }
  CapturedFd(const CapturedFd&) = delete;
  CapturedFd& operator=(const CapturedFd&) = delete;
  ~CapturedFd() { restore(); }

  // The text written, without htslib's own log lines ("[E::...", "[W::...").
  std::string finish() {
    restore();
    std::string kept;
    for (const auto& line : fixtures::lines(fixtures::readFile(path_)))
      if (line.rfind("[E::", 0) != 0 && line.rfind("[W::", 0) != 0) kept += line + "\n";
    return kept;
  }

 private:
  void flush() const { std::fflush(fd_ == 1 ? stdout : stderr); }
  void restore() {
    if (saved_ < 0) return;
    flush();
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  int fd_;
  std::string path_;
  int saved_ = -1;
};
