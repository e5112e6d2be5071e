#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace suite {

// A buffered output file whose every failure is an error naming its path.
// The file is created or truncated on open; close() must be called for the
// contents to count as written (the destructor only releases the handle).
class OutputFile {
 public:
  // Throws "cannot open file stream: " + name when the file cannot be created.
  // Messages name the file by `name`, which is `path` unless given (a
  // temporary stands for the file it will replace).
  explicit OutputFile(const std::string& path) : OutputFile(path, path) {}
  OutputFile(const std::string& path, const std::string& name);

  void write(std::string_view text);
  void writeLine(std::string_view text) {
    write(text);
    put('\n');
  }
  void put(char c) {
    if (std::fputc(c, file_.get()) == EOF) failWrite();
  }
  // Writes the decimal form of v.
  void writeInt(std::int64_t v);
  // Moves the write position to `offset` bytes from the start.
  void seek(long offset);
  // Flushes and closes; a failure (a full disk, say) throws.
  void close();
  bool isOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

 private:
  [[noreturn]] void failWrite();
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::string path_;
  std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace suite
