// The modules of private/ form layers that include one way only: a module's
// sources include its own folder and the modules below it, never one above or
// beside it. Every library exports all of private/, so the compiler would
// take an upward include; this test refuses it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What each module may include besides itself (docs/setup.md draws it).
const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"utils", {}},
    {"hts", {"utils"}},
    {"cli", {"utils", "hts"}},
    {"fragments", {"utils", "hts"}},
    {"matrix", {"utils", "cli"}},
    {"snptally", {"utils", "hts", "cli", "fragments"}},
    {"anchorpick", {"utils", "hts", "cli", "matrix"}},
    {"gapfill", {"utils", "hts", "cli", "matrix"}},
    {"haplomap", {"utils", "hts", "cli"}},
};

// The folder-qualified includes of one source ("hts/alignment.hpp" → hts).
std::vector<std::string> includedModules(const fs::path& source) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([A-Za-z_]+)/)re");
  std::vector<std::string> modules;
  std::ifstream in(source);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_search(line, match, kInclude)) modules.push_back(match[1]);
  }
  return modules;
}

TEST(Layers, EveryModuleIsInTheTable) {
  std::set<std::string> folders, listed;
  for (const auto& entry : fs::directory_iterator(fs::path(SUITE_SOURCE_DIR) / "private"))
    if (entry.is_directory()) folders.insert(entry.path().filename().string());
  for (const auto& [module, below] : kMayInclude) listed.insert(module);
  EXPECT_EQ(folders, listed) << "a new module needs its row in kMayInclude and docs/setup.md";
}

TEST(Layers, NoModuleIncludesOneAboveOrBesideIt) {
  std::size_t sources = 0;
  for (const auto& [module, below] : kMayInclude) {
    const fs::path folder = fs::path(SUITE_SOURCE_DIR) / "private" / module;
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".hpp") continue;
      ++sources;
      for (const std::string& included : includedModules(entry.path()))
        EXPECT_TRUE(included == module || below.count(included) > 0)
            << entry.path().lexically_relative(SUITE_SOURCE_DIR).string() << " includes "
            << included << "/, which is not below " << module << "/";
    }
  }
  EXPECT_GT(sources, 50u);
}

// The words of every CMakeLists.txt under `top`.
std::string cmakeText(const fs::path& top) {
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(top))
    if (entry.path().filename() == "CMakeLists.txt") {
      std::ifstream in(entry.path());
      text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      text += '\n';
    }
  return text;
}

// The tests build on the modules and the tools; none links a library that
// bench/ defines, whose code only measures.
TEST(Layers, NoTestLinksABenchmarksLibrary) {
  const std::string bench = cmakeText(fs::path(SUITE_SOURCE_DIR) / "bench");
  const std::string tests = cmakeText(fs::path(SUITE_SOURCE_DIR) / "tests");
  static const std::regex kLibrary(R"re(add_library\(\s*([A-Za-z0-9_]+))re");
  for (std::sregex_iterator it(bench.begin(), bench.end(), kLibrary), end; it != end; ++it) {
    const std::regex used("(^|[^A-Za-z0-9_])" + (*it)[1].str() + "([^A-Za-z0-9_]|$)");
    EXPECT_FALSE(std::regex_search(tests, used)) << "tests link bench's " << (*it)[1];
  }
}

}  // namespace
