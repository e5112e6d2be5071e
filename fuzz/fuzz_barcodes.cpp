// The barcode-list loader on arbitrary bytes, read through htslib as
// snptally reads it: it either fails with FatalError or gives distinct,
// printable barcodes indexed 0 to n - 1 in list order.
#include <vector>

#include "fuzz_support.hpp"
#include "hts/htslib.hpp"
#include "snptally/barcodes.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hts::loadHtslib("libhts.so", hts::Scope::full);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = fuzzing::scratchFile();
  fuzzing::writeScratch(path, data, size);
  try {
    const snptally::BarcodeList list = snptally::loadBarcodeTable(path);
    fuzzing::check(!list.table.empty(), "a loaded list has a barcode");
    std::vector<bool> seen(list.table.size(), false);
    for (const auto& [barcode, index] : list.table) {
      fuzzing::check(!barcode.empty() && barcode.front() != '#', "a barcode is no comment");
      for (const unsigned char c : barcode)
        fuzzing::check(c >= 0x20 && c <= 0x7E && c != '\t', "a barcode is printable text");
      fuzzing::check(index >= 0 && index < static_cast<std::int64_t>(seen.size()) && !seen[index],
                     "indices are 0 to n - 1, each once");
      seen[index] = true;
    }
  } catch (const suite::FatalError&) {
  }
  return 0;
}
