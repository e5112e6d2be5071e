#include "snpreads.hpp"

namespace suite {

void startSnpReads(SnpReads& reads, hts::AlignmentReader& reader, ReadEngine engine) {
  reads.reader = &reader;
  reads.engine =
      engine == ReadEngine::sweep && canSweep(reader) ? ReadEngine::sweep : ReadEngine::query;
  if (reads.engine == ReadEngine::sweep) startSweep(reads.sweep, reader);
}

}  // namespace suite
