#include "chunks.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "progress.hpp"
#include "utils/error.hpp"

namespace suite {

namespace {

// One usable variant, copied out of the variant record.
struct BatchVariant {
  std::int64_t index = 0;  // 1-based place among all variants of the file
  std::int64_t position = 0;
  char ref = 0;
  char alt = 0;
  std::size_t chrom = 0;    // into Batch::chroms
  std::size_t idStart = 0;  // the ID is Batch::ids[idStart, idStart + idLength)
  std::size_t idLength = 0;
};

// Consecutive variants of the file and, once a worker is done, their SNPs.
struct Batch {
  std::int64_t sequence = 0;
  std::vector<std::string> chroms;
  std::vector<BatchVariant> variants;
  std::string ids;
  CalledSnps called;
  std::exception_ptr error;
};

using BatchPtr = std::unique_ptr<Batch>;

// What the reader, the workers and the writer share, under one lock. At most
// maxInFlight batches are read and not yet written, which bounds the memory;
// their sequence numbers then differ by less than that, so each finished one
// has its own slot in `done`.
struct Pipeline {
  explicit Pipeline(std::size_t maxInFlight) : done(maxInFlight) {}
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<BatchPtr> spare;
  std::deque<BatchPtr> work;
  std::vector<BatchPtr> done;  // slot sequence % maxInFlight
  std::size_t inFlight = 0;
  bool inputDone = false;
  std::int64_t batchesRead = 0;
  std::int64_t variantsRead = 0;
  std::exception_ptr inputError;
  bool cancelled = false;
};

// Waits for room for one more batch; none once the walk is cancelled.
BatchPtr emptyBatch(Pipeline& pipeline) {
  std::unique_lock lock(pipeline.mutex);
  pipeline.changed.wait(
      lock, [&] { return pipeline.cancelled || pipeline.inFlight < pipeline.done.size(); });
  if (pipeline.cancelled) return nullptr;
  ++pipeline.inFlight;
  if (pipeline.spare.empty()) return std::make_unique<Batch>();
  BatchPtr batch = std::move(pipeline.spare.back());
  pipeline.spare.pop_back();
  return batch;
}

// The reader thread: variants in file order, `batchVariants` usable ones
// per batch. A read error ends the input after the batch that holds the
// variants read before it. The progress line counts the variants read.
void readBatches(Pipeline& pipeline, hts::VariantReader& ivcf, std::size_t batchVariants,
                 const CallSettings& settings) {
  std::int64_t sequence = 0;
  std::int64_t variantsRead = 0;
  std::exception_ptr error;
  ProgressMeter progress(progressStream());
  VariantScreen screen(settings.panel);
  for (bool more = true; more;) {
    BatchPtr batch = emptyBatch(pipeline);
    if (!batch) return;
    batch->sequence = sequence;
    try {
      while (batch->variants.size() < batchVariants && (more = ivcf.next())) {
        ++variantsRead;
        progress.note(variantsRead, ivcf);
        const std::optional<SnpSite> site = snpSite(ivcf, variantsRead);
        if (!site || !screen.keep(ivcf)) continue;
        if (batch->chroms.empty() || batch->chroms.back() != site->chrom)
          batch->chroms.emplace_back(site->chrom);
        batch->variants.push_back({variantsRead, site->position, site->refBase, site->altBase,
                                   batch->chroms.size() - 1, batch->ids.size(), site->id.size()});
        batch->ids += site->id;
      }
    } catch (...) {
      error = std::current_exception();
      more = false;
    }
    std::lock_guard lock(pipeline.mutex);
    if (batch->variants.empty()) {
      --pipeline.inFlight;
      pipeline.spare.push_back(std::move(batch));
    } else {
      pipeline.work.push_back(std::move(batch));
      ++sequence;
    }
    pipeline.changed.notify_all();
  }
  if (!error) progress.finish(variantsRead);
  if (settings.tally != nullptr) {
    WalkTally share = settings.tally->share();
    share.variants.merge(screen.counts());
    settings.tally->add(share);
  }
  std::lock_guard lock(pipeline.mutex);
  pipeline.inputDone = true;
  pipeline.batchesRead = sequence;
  pipeline.variantsRead = variantsRead;
  pipeline.inputError = error;
  pipeline.changed.notify_all();
}

// The next batch to work on; none when the input is done or cancelled.
BatchPtr batchToWork(Pipeline& pipeline) {
  std::unique_lock lock(pipeline.mutex);
  pipeline.changed.wait(
      lock, [&] { return pipeline.cancelled || !pipeline.work.empty() || pipeline.inputDone; });
  if (pipeline.cancelled || pipeline.work.empty()) return nullptr;
  BatchPtr batch = std::move(pipeline.work.front());
  pipeline.work.pop_front();
  return batch;
}

// A worker thread: calls the SNPs of each batch it takes with its own
// reader. A failure is kept in the batch for the writer to raise.
void workOnBatches(Pipeline& pipeline, hts::AlignmentReader& reader, ReadEngine engine,
                   const CallSettings& settings) {
  SnpReads reads;
  WalkTally share = settings.tally != nullptr ? settings.tally->share() : WalkTally{};
  WalkTally* tally = settings.tally != nullptr ? &share : nullptr;
  std::exception_ptr startError;
  try {
    startSnpReads(reads, reader, engine);
  } catch (...) {
    startError = std::current_exception();
  }
  while (BatchPtr batch = batchToWork(pipeline)) {
    batch->error = startError;
    if (!startError) {
      try {
        // The batch lies elsewhere in the file than this worker's last one.
        restartReads(reads);
        for (const BatchVariant& v : batch->variants) {
          const SnpSite site{batch->chroms[v.chrom],
                             v.position,
                             v.ref,
                             v.alt,
                             v.index,
                             std::string_view(batch->ids).substr(v.idStart, v.idLength)};
          callSnp(site, reads, settings, batch->called, tally);
        }
      } catch (...) {
        batch->error = std::current_exception();
      }
    }
    std::lock_guard lock(pipeline.mutex);
    const std::size_t slot = static_cast<std::size_t>(batch->sequence) % pipeline.done.size();
    pipeline.done[slot] = std::move(batch);
    pipeline.changed.notify_all();
  }
  if (tally != nullptr) settings.tally->add(share);
}

// The finished batch `sequence`, once there; none after the last batch.
BatchPtr finishedBatch(Pipeline& pipeline, std::int64_t sequence) {
  std::unique_lock lock(pipeline.mutex);
  BatchPtr& slot = pipeline.done[static_cast<std::size_t>(sequence) % pipeline.done.size()];
  pipeline.changed.wait(lock, [&] {
    return slot != nullptr || (pipeline.inputDone && sequence >= pipeline.batchesRead);
  });
  return std::move(slot);
}

void recycle(Pipeline& pipeline, BatchPtr batch) {
  batch->chroms.clear();
  batch->variants.clear();
  batch->ids.clear();
  batch->called.rows.clear();
  batch->called.entries.clear();
  batch->called.cells.clear();
  batch->error = nullptr;
  std::lock_guard lock(pipeline.mutex);
  pipeline.spare.push_back(std::move(batch));
  --pipeline.inFlight;
  pipeline.changed.notify_all();
}

// The walk's threads; leaving the walk, by its end or by an error, stops
// and joins them all.
struct WalkThreads {
  Pipeline& pipeline;
  std::vector<std::thread> threads;
  ~WalkThreads() {
    {
      std::lock_guard lock(pipeline.mutex);
      pipeline.cancelled = true;
    }
    pipeline.changed.notify_all();
    for (std::thread& thread : threads) thread.join();
  }
};

}  // namespace

std::int64_t walkInChunks(hts::AlignmentReader& ibam, hts::VariantReader& ivcf,
                          const CallSettings& settings, const WalkOptions& walk,
                          SnpOutputs& outputs) {
  const int workers = walk.threads;
  const ReadEngine engine = walk.engine;
  const std::size_t batchVariants = std::max<std::size_t>(walk.batchVariants, 1);
  // Every worker reads the BAM through its own handle.
  std::vector<hts::AlignmentReader> moreReaders(static_cast<std::size_t>(workers - 1));
  for (hts::AlignmentReader& reader : moreReaders)
    if (!reader.openSibling(ibam, walk.readerThreads, walk.reference))
      fail("couldn't open input bam");

  Pipeline pipeline(2 * static_cast<std::size_t>(workers));
  {
    WalkThreads running{pipeline, {}};
    try {
      running.threads.emplace_back(readBatches, std::ref(pipeline), std::ref(ivcf), batchVariants,
                                   std::cref(settings));
      running.threads.emplace_back(workOnBatches, std::ref(pipeline), std::ref(ibam), engine,
                                   std::cref(settings));
      for (hts::AlignmentReader& reader : moreReaders)
        running.threads.emplace_back(workOnBatches, std::ref(pipeline), std::ref(reader), engine,
                                     std::cref(settings));
    } catch (const std::system_error& error) {
      fail(std::string("cannot start the walk's threads: ") + error.what());
    }
    for (std::int64_t sequence = 0;; ++sequence) {
      BatchPtr batch = finishedBatch(pipeline, sequence);
      if (!batch) break;
      if (batch->error) std::rethrow_exception(batch->error);
      writeCalledSnps(batch->called, outputs);
      recycle(pipeline, std::move(batch));
    }
  }
  if (pipeline.inputError) std::rethrow_exception(pipeline.inputError);
  // The run's verdict on the BAM is ibam's: the other readers' failed
  // queries count there, and so does data one of them had to pass over.
  for (const hts::AlignmentReader& reader : moreReaders) {
    ibam.failedQueries += reader.failedQueries;
    if (hts::compressedDataDamaged(*reader.file)) ++ibam.failedQueries;
  }
  return pipeline.variantsRead;
}

}  // namespace suite
