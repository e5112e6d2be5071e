// Test main for code that calls htslib through the bound table.
#include <gtest/gtest.h>

#include "hts/htslib.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  hts::loadHtslib("libhts.so", hts::Scope::full);
  return RUN_ALL_TESTS();
}
