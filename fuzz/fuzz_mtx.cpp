// The stream line reader and readMtx on arbitrary bytes. The reader must
// split lines as the matrix files need (line feed, CR LF, lone carriage
// return, NUL, end of input), from memory and from a file read through a
// small buffer alike; readMtx, under either rules, fails with FatalError or
// gives one entry per line it read after the size line.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "utils/mtx.hpp"

namespace {

// The lines of `data` by the rule, written as plainly as possible.
std::vector<std::string> expectedLines(std::string_view data) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;  // a line has begun that no line end has closed
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c == '\n' || c == '\r' || c == '\0') {
      lines.push_back(line);
      line.clear();
      open = false;
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    } else {
      line += c;
      open = true;
    }
  }
  if (open) lines.push_back(line);
  return lines;
}

std::vector<std::string> readAll(suite::LineReader& in) {
  std::vector<std::string> lines;
  while (!in.atEnd()) {
    lines.emplace_back(in.readLine());
    fuzzing::check(in.lineNumber() == static_cast<std::int64_t>(lines.size()),
                   "line numbers count the lines read");
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> expected = expectedLines(text);

  suite::LineReader memory(text, "fuzz.mtx");
  fuzzing::check(readAll(memory) == expected, "memory reader splits lines by the rule");
  try {
    memory.readLine();
    fuzzing::check(false, "reading past the end fails");
  } catch (const suite::FatalError&) {
  }

  // A buffer of a few bytes puts line ends on either side of refills; it
  // grows with the input so that one input stays fast.
  if (size <= 4096) {
    const std::string& path = fuzzing::scratchFile();
    fuzzing::writeScratch(path, data, size);
    suite::LineReader file(path, (1 + size % 13) * (1 + size / 512));
    fuzzing::check(readAll(file) == expected, "file reader splits lines like the memory reader");
  }

  // Under either rules an accepted matrix has one entry per line that is
  // neither blank nor before the size line; sorted, they run by column, then
  // row.
  for (const suite::MtxRules rules : {suite::MtxRules::lenient, suite::MtxRules::strict}) {
    try {
      suite::Mtx mtx = suite::readMtxFrom(text, "fuzz.mtx", rules);
      fuzzing::check(expected.size() >= 2, "a matrix has its banner and size line");
      std::size_t header = 2;
      if (rules == suite::MtxRules::strict)
        while (header < expected.size() && !expected[header - 1].empty() &&
               expected[header - 1][0] == '%')
          ++header;
      const auto entries =
          std::count_if(expected.begin() + static_cast<std::ptrdiff_t>(header), expected.end(),
                        [](const auto& l) { return !suite::isBlankLine(l); });
      fuzzing::check(static_cast<std::size_t>(entries) == mtx.lines.size(),
                     "every line that is not blank is one entry");
      if (rules == suite::MtxRules::strict)
        fuzzing::check(mtx.size.rows >= 0 && mtx.size.columns >= 0 && mtx.size.entries >= 0,
                       "a strict size line is not negative");
    } catch (const suite::FatalError&) {
    }
  }
  return 0;
}
