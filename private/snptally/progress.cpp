/*
 * Formats and redraws one status line during the variant walk. Once the caller's running count
 * reaches nextCheck_, check() reads the clock and may draw; finish() replaces the line by the
 * final count. A non-zero drawnWidth_ means that a line stands open on the stream, and finish() or
 * else the destructor ends it.
 */
#include "progress.hpp"

#include <unistd.h>

#include <cmath>

namespace snptally {

std::string formatProgress(std::int64_t variants, std::string_view chrom, std::int64_t position,
                           double seconds) {
  std::string text = "processed " + std::to_string(variants) + " variants, ";
  if (!chrom.empty())
    text += "now at " + std::string(chrom) + ":" + std::to_string(position) + ", ";
  const double rate = seconds > 0 ? static_cast<double>(variants) / seconds : 0;
  text += std::to_string(std::llround(rate)) + " variants/s";
  return text;
}

// A null stream puts nextCheck_ at the largest integer, which keeps note() from reaching check()
// and the stream.
ProgressMeter::ProgressMeter(std::FILE* out)
    : out_(out),
      nextCheck_(out ? kCheckEvery : std::numeric_limits<std::int64_t>::max()),
      start_(Clock::now()),
      lastDraw_(start_) {}

ProgressMeter::~ProgressMeter() {
  if (drawnWidth_ > 0) std::fputc('\n', out_);
}

void ProgressMeter::check(std::int64_t variants, const hts::VariantReader& reader) {
  // Moved on before the early return, so the clock rests for another 4096 variants whether or not
  // a line is drawn.
  nextCheck_ = variants + kCheckEvery;
  const Clock::time_point now = Clock::now();
  // The first check draws at once; later ones wait for the redraw interval.
  if (drawnWidth_ > 0 && now - lastDraw_ < kRedrawEvery) return;
  lastDraw_ = now;
  const std::chrono::duration<double> elapsed = now - start_;
  draw(formatProgress(variants, hts::CHROM(reader), hts::POS(*reader.record), elapsed.count()));
}

void ProgressMeter::finish(std::int64_t variants) {
  if (drawnWidth_ == 0) return;
  const std::chrono::duration<double> elapsed = Clock::now() - start_;
  draw(formatProgress(variants, "", 0, elapsed.count()));
  std::fputc('\n', out_);
  std::fflush(out_);
  drawnWidth_ = 0;
  // Later calls of note() then start no new line.
  nextCheck_ = std::numeric_limits<std::int64_t>::max();
}

void ProgressMeter::draw(const std::string& text) {
  // Blanks cover what is left of a longer line drawn before.
  const std::size_t padding = drawnWidth_ > text.size() ? drawnWidth_ - text.size() : 0;
  std::fprintf(out_, "\r%s%*s", text.c_str(), static_cast<int>(padding), "");
  std::fflush(out_);
  drawnWidth_ = text.size();
}

std::FILE* progressStream() {
  return isatty(STDERR_FILENO) ? stderr : nullptr;
}

}  // namespace snptally
