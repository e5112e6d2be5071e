#include "outfile.hpp"

#include "error.hpp"
#include "fields.hpp"

namespace suite {

OutputFile::OutputFile(const std::string& path, const std::string& name) : path_(name) {
  file_.reset(std::fopen(path.c_str(), "w"));
  if (!file_) fail("cannot open file stream: " + name);
  std::setvbuf(file_.get(), nullptr, _IOFBF, 1 << 16);
}

void OutputFile::failWrite() {
  fail("error writing " + path_ + ": " + systemError());
}

void OutputFile::write(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size()) failWrite();
}

void OutputFile::writeInt(std::int64_t v) {
  char buffer[24];
  write(std::string_view(buffer, static_cast<std::size_t>(formatInt64(buffer, v))));
}

void OutputFile::seek(long offset) {
  if (std::fflush(file_.get()) != 0 || std::fseek(file_.get(), offset, SEEK_SET) != 0) failWrite();
}

void OutputFile::close() {
  std::FILE* f = file_.release();
  bool ok = std::ferror(f) == 0;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) fail("error writing " + path_ + ": " + systemError());
}

}  // namespace suite
