/*
 * Builds an extended allele string and leaves the node unchanged.
 */
#include "genotype.hpp"

namespace suite {

std::string add_allele(const GtNode& node, std::int64_t allele) {
  return node.alleles + std::to_string(allele);
}

}  // namespace suite
