#include "utils/genotype.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace {

using suite::Genotype;

TEST(Genotype, TextFormIsTheSignedCode) {
  EXPECT_EQ(suite::toText(suite::gUnknown), "-1");
  EXPECT_EQ(suite::toText(suite::gREF), "0");
  EXPECT_EQ(suite::toText(suite::gALT), "1");
  static_assert(sizeof(Genotype) == 1);
  EXPECT_EQ(static_cast<int>(suite::gREF), 1);
  EXPECT_EQ(static_cast<int>(suite::gALT), 2);
}

TEST(Genotype, AddAlleleAppendsWithoutChangingTheNode) {
  suite::GtNode node;
  node.alleles = "0";
  EXPECT_EQ(suite::add_allele(node, 1), "01");
  EXPECT_EQ(node.alleles, "0");
}

struct OffsetCase {
  std::string cigar;
  std::int64_t position;
  std::int64_t offset;
  friend void PrintTo(const OffsetCase& c, std::ostream* os) {
    *os << c.cigar << " at " << c.position;
  }
};

class BaseOffset : public testing::TestWithParam<OffsetCase> {};

TEST_P(BaseOffset, WalksTheCigar) {
  const OffsetCase& c = GetParam();
  // Every read starts at 0-based 100 (SAM POS 101); the sequence length
  // follows the query-consuming operations.
  std::int64_t queryLength = 0;
  std::int64_t n = 0;
  for (char ch : c.cigar) {
    if (std::isdigit(static_cast<unsigned char>(ch))) {
      n = n * 10 + (ch - '0');
      continue;
    }
    if (std::string("MIS=X").find(ch) != std::string::npos) queryLength += n;
    n = 0;
  }
  std::string seq(static_cast<std::size_t>(queryLength), 'A');
  auto read = fixtures::samRecord("r\t0\tchr1\t101\t60\t" + c.cigar + "\t*\t0\t0\t" + seq + "\t*");
  EXPECT_EQ(suite::get_base_offset(c.position, *read), c.offset);
}

INSTANTIATE_TEST_SUITE_P(
    Cigars, BaseOffset,
    testing::Values(OffsetCase{"10M", 101, 0}, OffsetCase{"10M", 110, 9}, OffsetCase{"10M", 111, 0},
                    OffsetCase{"3S10M", 101, 3}, OffsetCase{"10M2I5M", 110, 9},
                    OffsetCase{"10M2I5M", 111, 12}, OffsetCase{"5M3D5M", 106, 2},
                    OffsetCase{"5M3D5M", 108, 4}, OffsetCase{"5M3D5M", 109, 5},
                    OffsetCase{"2M1000N5M", 503, -598}, OffsetCase{"2H4=1X5M", 106, 5},
                    OffsetCase{"4M", 100, -1}));

}  // namespace
