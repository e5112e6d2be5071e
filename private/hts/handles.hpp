/*
 * Hands htslib handles to std::unique_ptr, so that leaving a scope frees them. Each deleter holds
 * no state and looks up its destroy function through api() at the moment of freeing, so the
 * library must be bound by then; a null pointer never reaches a deleter.
 */
#pragma once

#include <memory>

#include "htslib.hpp"

namespace hts {

// Owners of htslib handles; each frees through the bound destroy function.
struct FileCloser {
  // The result of hts_close is dropped here; code that needs it must release() the pointer and
  // close the handle itself.
  void operator()(htsFile* f) const { api().hts_close(f); }
};
struct SamHeaderDeleter {
  void operator()(sam_hdr_t* h) const { api().sam_hdr_destroy(h); }
};
struct IndexDeleter {
  void operator()(hts_idx_t* i) const { api().hts_idx_destroy(i); }
};
struct AlignmentDeleter {
  void operator()(bam1_t* b) const { api().bam_destroy1(b); }
};
struct IteratorDeleter {
  void operator()(hts_itr_t* i) const { api().hts_itr_destroy(i); }
};
struct VcfHeaderDeleter {
  void operator()(bcf_hdr_t* h) const { api().bcf_hdr_destroy(h); }
};
struct VariantDeleter {
  void operator()(bcf1_t* v) const { api().bcf_destroy(v); }
};
struct TabixDeleter {
  void operator()(tbx_t* t) const { api().tbx_destroy(t); }
};

using FilePtr = std::unique_ptr<htsFile, FileCloser>;
using SamHeaderPtr = std::unique_ptr<sam_hdr_t, SamHeaderDeleter>;
using IndexPtr = std::unique_ptr<hts_idx_t, IndexDeleter>;
using AlignmentPtr = std::unique_ptr<bam1_t, AlignmentDeleter>;
using IteratorPtr = std::unique_ptr<hts_itr_t, IteratorDeleter>;
using VcfHeaderPtr = std::unique_ptr<bcf_hdr_t, VcfHeaderDeleter>;
using VariantPtr = std::unique_ptr<bcf1_t, VariantDeleter>;
using TabixPtr = std::unique_ptr<tbx_t, TabixDeleter>;

}  // namespace hts
