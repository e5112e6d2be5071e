#include "driver.hpp"
#include "hts/htslib.hpp"
#include "utils/output.hpp"

#ifndef SUITE_HTSLIB_NAME
#define SUITE_HTSLIB_NAME "libhts.so"
#endif

int main() {
  return suite::runMain([] {
    hts::startHtslib(SUITE_HTSLIB_NAME, hts::Scope::full);
    return suite::runSnptally(suite::SnptallySettings{});
  });
}
