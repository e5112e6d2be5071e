#include "genotype.hpp"

#include "hts/alignment.hpp"

namespace suite {

std::string add_allele(const GtNode& node, std::int64_t allele) {
  return node.alleles + std::to_string(allele);
}

std::int64_t get_base_offset(std::int64_t position, const bam1_t& read) {
  const std::int64_t target = position - 1;
  std::int64_t referenceCursor = hts::start(read);
  std::int64_t queryCursor = 0;
  const std::uint32_t* elements = hts::cigar(read);
  for (std::uint32_t i = 0; i < hts::cigarLength(read); ++i) {
    const int type = hts::cigarType(hts::op(elements[i]));
    if (type & 1) queryCursor += hts::len(elements[i]);
    if (type & 2) referenceCursor += hts::len(elements[i]);
    if (referenceCursor > target) return queryCursor - (referenceCursor - target);
  }
  return 0;
}

}  // namespace suite
