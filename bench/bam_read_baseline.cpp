// The floor under snptally's time: read every record of a BAM with htslib
// and nothing else, with one decompression thread as snptally's readers
// have. Prints the number of records.
#include <htslib/hts.h>
#include <htslib/sam.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bam_read_baseline FILE.bam\n");
    return 2;
  }
  htsFile* file = hts_open(argv[1], "r");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  if (hts_set_threads(file, 1) != 0) {
    std::fprintf(stderr, "error setting number of threads\n");
    return 1;
  }
  sam_hdr_t* header = sam_hdr_read(file);
  bam1_t* record = bam_init1();
  if (header == nullptr || record == nullptr) {
    std::fprintf(stderr, "cannot read the header of %s\n", argv[1]);
    return 1;
  }
  long long records = 0;
  int result;
  while ((result = sam_read1(file, header, record)) >= 0) ++records;
  bam_destroy1(record);
  sam_hdr_destroy(header);
  const int closed = hts_close(file);
  if (result < -1 || closed != 0) {
    std::fprintf(stderr, "error reading %s\n", argv[1]);
    return 1;
  }
  std::printf("%lld records\n", records);
  return 0;
}
