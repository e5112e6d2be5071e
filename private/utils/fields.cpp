/*
 * Turns text fields into numbers and back, and cuts lines into fields without copying. The views
 * returned point into the caller's line and last no longer than it does.
 */
#include "fields.hpp"

#include <charconv>
#include <string>

#include "error.hpp"

namespace suite {

std::int64_t parseInt64(std::string_view field) {
  std::int64_t value = 0;
  const char* first = field.data();
  const char* last = first + field.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  // Overflow shows in ec and trailing characters in ptr, so both are tested.
  if (field.empty() || ec != std::errc() || ptr != last)
    fail("invalid integer: " + std::string(field));
  return value;
}

std::string_view nextField(std::string_view& rest) {
  std::size_t i = 0;
  while (i < rest.size() && isFieldSpace(rest[i])) ++i;
  std::size_t j = i;
  while (j < rest.size() && !isFieldSpace(rest[j])) ++j;
  std::string_view field = rest.substr(i, j - i);
  // Takes the leading white space and the field but leaves the separator, which the next call
  // skips.
  rest.remove_prefix(j);
  return field;
}

bool isBlankLine(std::string_view line) {
  for (char c : line)
    if (!isFieldSpace(c)) return false;
  return true;
}

int formatInt64(char* out, std::int64_t v) {
  // The longest value, -9223372036854775808, takes exactly 20 characters, so ec needs no check. No
  // NUL is added.
  auto [ptr, ec] = std::to_chars(out, out + 20, v);
  (void)ec;
  return static_cast<int>(ptr - out);
}

std::string numberText(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::vector<std::string_view> tabFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    // Neighbouring tabs give empty fields: "a\t\tb" yields "a", "" and "b".
    fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace suite
