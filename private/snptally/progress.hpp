#pragma once

// A progress line for the variant walk, redrawn in place on a terminal.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "hts/variant.hpp"

namespace snptally {

// "processed N variants, now at CHROM:POS, R variants/s"; without a
// chromosome the position is left out. R is N / seconds, rounded.
std::string formatProgress(std::int64_t variants, std::string_view chrom, std::int64_t position,
                           double seconds);

// Draws the line on a stream, at most a few times a second: the clock is read
// only every kCheckEvery variants, so a variant costs one comparison.
class ProgressMeter {
 public:
  static constexpr std::int64_t kCheckEvery = 4096;
  static constexpr std::chrono::milliseconds kRedrawEvery{250};

  // Draws on `out`; a null stream draws nothing.
  explicit ProgressMeter(std::FILE* out);
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;
  // Ends a drawn line, so that a message after a failure starts on its own.
  ~ProgressMeter();

  // Called after each variant read, with the count so far and the reader
  // holding that variant.
  void note(std::int64_t variants, const hts::VariantReader& reader) {
    if (variants >= nextCheck_) check(variants, reader);
  }
  // Redraws the final count and ends the line, when a line has been drawn.
  void finish(std::int64_t variants);

 private:
  using Clock = std::chrono::steady_clock;
  void check(std::int64_t variants, const hts::VariantReader& reader);
  void draw(const std::string& text);

  std::FILE* out_;
  std::int64_t nextCheck_;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
  std::size_t drawnWidth_ = 0;  // 0 until a line is drawn, and after it is ended
};

// Where progress goes: standard error when it is a terminal, else nowhere
// (null), so that logs and pipes get no progress lines.
std::FILE* progressStream();

}  // namespace snptally
