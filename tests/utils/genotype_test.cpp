/*
 * Pins how genotype codes print and that appending an allele returns new text.
 */
#include "utils/genotype.hpp"

#include <gtest/gtest.h>

namespace {

using suite::Genotype;

TEST(Genotype, TextFormIsTheSignedCode) {
  EXPECT_EQ(suite::toText(suite::gUnknown), "-1");
  EXPECT_EQ(suite::toText(suite::gREF), "0");
  EXPECT_EQ(suite::toText(suite::gALT), "1");
  static_assert(sizeof(Genotype) == 1);
  // Stored values sit one above the printed codes here: gREF holds 1 but prints as 0.
  EXPECT_EQ(static_cast<int>(suite::gREF), 1);
  EXPECT_EQ(static_cast<int>(suite::gALT), 2);
}

TEST(Genotype, AddAlleleAppendsWithoutChangingTheNode) {
  suite::GtNode node;
  node.alleles = "0";
  EXPECT_EQ(suite::add_allele(node, 1), "01");
  EXPECT_EQ(node.alleles, "0");
}

}  // namespace
