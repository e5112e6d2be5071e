#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace suite {

// White space that separates fields: blank, tab, vertical tab, form feed,
// carriage return and line feed.
constexpr bool isFieldSpace(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// A signed decimal 64-bit integer; anything else (an empty field, a sign
// alone, trailing characters, overflow) throws "invalid integer: " + field.
std::int64_t parseInt64(std::string_view field);

// Cuts the next field off the front of `rest`; returns an empty view when
// only white space is left.
std::string_view nextField(std::string_view& rest);

// The fields of a table line cut at tabs; blanks belong to a field, and a
// line without a tab is one field.
std::vector<std::string_view> tabFields(std::string_view line);

// True when the line holds nothing but white space.
bool isBlankLine(std::string_view line);

// Appends the decimal form of v to a buffer of at least 20 characters and
// returns the number of characters written.
int formatInt64(char* out, std::int64_t v);

// The shortest text that reads back as `value`.
std::string numberText(double value);

}  // namespace suite
