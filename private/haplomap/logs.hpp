#pragma once

// Natural logarithms of many numbers at once, for the passes' per-read
// terms: std::log costs a call per number, which the processor cannot
// overlap; these run several numbers side by side.

#include <cstddef>

namespace haplomap {

// Replaces each of values[0, n) by its natural logarithm, within one unit
// in the last place of the true value for every finite number from the
// smallest normal one (DBL_MIN) up. Numbers below DBL_MIN, zero and
// negative ones included, give log(DBL_MIN) (about -708.4), infinity gives
// log(DBL_MAX), and NaN one of the two: the callers clamp their logarithms
// far inside that range. The same bits on every processor: only IEEE
// additions, multiplications and one division, never fused.
void logsInPlace(double* values, std::size_t n);

}  // namespace haplomap
