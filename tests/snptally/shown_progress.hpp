#pragma once

// Progress text made comparable: the rate, which depends on the clock,
// becomes "R", and blanks that pad a line before its '\r' or '\n' become "_".

#include <cctype>
#include <string>

inline std::string comparableProgress(const std::string& text) {
  static const std::string kRate = " variants/s";
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t digits = i;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits > i && text.compare(digits, kRate.size(), kRate) == 0) {
      out += "R";
      i = digits;
      continue;
    }
    std::size_t blanks = i;
    while (blanks < text.size() && text[blanks] == ' ') ++blanks;
    if (blanks > i && (blanks == text.size() || text[blanks] == '\r' || text[blanks] == '\n')) {
      out += "_";
      i = blanks;
      continue;
    }
    out += text[i++];
  }
  return out;
}
