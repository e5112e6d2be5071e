// The malformed-input table: each row breaks one input of a program in one
// way and says what the user sees. A defect ends the run with a failure
// status and a message naming what is wrong; the few rows that end with
// status 0 are inputs that htslib reads with a warning, or line ends that
// read like line feeds, and there the results must be whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/faidx.h>
#include <htslib/sam.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "matrix_cases.hpp"
#include "snptally_inputs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace malformed;

const std::string kMatrix = MATRIX_FILE;

// Offsets of the BGZF blocks of a file: each starts with the gzip magic and
// gives its size less one at byte 16.
std::vector<std::size_t> bgzfBlocks(const std::string& bytes) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at + 18 <= bytes.size();) {
    if (bytes.compare(at, 4, "\x1f\x8b\x08\x04") != 0) break;
    starts.push_back(at);
    at += (static_cast<unsigned char>(bytes[at + 16]) | static_cast<unsigned char>(bytes[at + 17])
                                                            << 8) +
          1;
  }
  return starts;
}

// Cuts the file in the middle of its last block that holds data (the one
// before the 28-byte end-of-file block).
void cutMidBlock(const std::string& path) {
  const std::string bytes = fixtures::readFile(path);
  const auto blocks = bgzfBlocks(bytes);
  ASSERT_GE(blocks.size(), 2u);
  const std::size_t start = blocks[blocks.size() - 2];
  const std::size_t end = blocks.back();
  fixtures::writeFile(path, bytes.substr(0, start + (end - start) / 2));
}

void dropEofBlock(const std::string& path) {
  const std::string bytes = fixtures::readFile(path);
  ASSERT_EQ(bytes.size() - bgzfBlocks(bytes).back(), 28u);
  fixtures::writeFile(path, bytes.substr(0, bytes.size() - 28));
}

// Reads on chr1 from 1000 on fill a dozen BGZF blocks, and the VCF gains a
// SNP among them. The compressed data of every block between the first and
// the last holding reads is damaged: the header, the first read of each
// reference and the end-of-file marker are intact, so the file opens and
// only the queries of the new SNP fail.
void damageMiddleBlocks(const Workdir& w) {
  const std::string bases(100, 'A'), quals(100, 'I');
  std::string filler;
  for (int i = 0; i < 3000; ++i) {
    filler += 'f';
    filler += std::to_string(i);
    filler += "\t0\tchr1\t" + std::to_string(1000 + i) + "\t60\t100M\t*\t0\t0\t" + bases + "\t" +
              quals + "\tCB:Z:AAAA\n";
  }
  fixtures::makeBam(kSamHeader + kReads + filler, w / kBam);
  fixtures::makeBgzf(kVcfHeader + kRecords + "chr1\t2500\t.\tA\tG\t.\t.\t.\n", w / kVcf);
  std::string bytes = fixtures::readFile(w / kBam);
  const auto blocks = bgzfBlocks(bytes);
  // Blocks: the header, the reads, the end-of-file marker.
  ASSERT_GE(blocks.size(), 6u);
  for (std::size_t k = 2; k + 2 < blocks.size(); ++k)
    for (std::size_t i = blocks[k] + 30; i < blocks[k] + 40; ++i) bytes[i] = ~bytes[i];
  fixtures::writeFile(w / kBam, bytes);
}

// A VCF of some fifteen thousand records over five BGZF blocks, the second
// damaged: htslib reports the block and reads on past it. (The records have
// no ALT, so the walk passes over them quickly.)
void damageVcfBlock(const Workdir& w) {
  std::string text = kVcfHeader;
  for (int pos = 1000; pos < 16000; ++pos) {
    text += "chr1\t";
    text += std::to_string(pos);
    text += "\t.\tA\t.\t.\t.\t.\n";
  }
  fixtures::makeBgzf(text, w / kVcf);
  std::string bytes = fixtures::readFile(w / kVcf);
  const auto blocks = bgzfBlocks(bytes);
  ASSERT_GE(blocks.size(), 4u);
  for (std::size_t i = blocks[1] + 30; i < blocks[1] + 40; ++i) bytes[i] = ~bytes[i];
  fixtures::writeFile(w / kVcf, bytes);
}

// Variants whose ID fields are 100 kB each, over many BGZF blocks, one of
// the middle ones damaged: the read error echoes the last variant read.
void damageVcfOfLongRecords(const Workdir& w) {
  std::string text = kVcfHeader;
  for (int pos = 1000; pos < 1040; ++pos)
    text += "chr1\t" + std::to_string(pos) + "\t" + std::string(100000, 'x') + "\tA\t.\t.\t.\t.\n";
  fixtures::makeBgzf(text, w / kVcf);
  std::string bytes = fixtures::readFile(w / kVcf);
  const auto blocks = bgzfBlocks(bytes);
  ASSERT_GE(blocks.size(), 10u);
  for (std::size_t i = blocks[blocks.size() / 2] + 30; i < blocks[blocks.size() / 2] + 40; ++i)
    bytes[i] = ~bytes[i];
  fixtures::writeFile(w / kVcf, bytes);
}

// The uncompressed bytes of a BGZF file.
std::string inflated(const std::string& path) {
  BGZF* in = bgzf_open(path.c_str(), "r");
  if (in == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return "";
  }
  std::string raw;
  char buffer[65536];
  for (ssize_t n; (n = bgzf_read(in, buffer, sizeof buffer)) > 0;) raw.append(buffer, n);
  bgzf_close(in);
  return raw;
}

// Rewrites a BAM with its number of references, which follows the header
// text, set beyond anything the file holds.
void corruptReferenceCount(const std::string& path) {
  std::string raw = inflated(path);
  ASSERT_FALSE(raw.empty());
  std::int32_t textLength = 0;
  std::memcpy(&textLength, raw.data() + 4, 4);
  const std::int32_t references = 0x7fffffff;
  std::memcpy(raw.data() + 8 + textLength, &references, 4);
  BGZF* out = bgzf_open(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(bgzf_write(out, raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
  ASSERT_EQ(bgzf_close(out), 0);
}

// The index of another sample's BAM over the same genome, with a longer
// header and other reads, put beside ours.
void indexOfAnotherFile(const Workdir& w) {
  std::string header = kSamHeader +
                       "@RG\tID:s2\tSM:another-sample\n"
                       "@PG\tID:bwa\tPN:bwa\tVN:0.7.17\tCL:bwa mem ref.fa s2_1.fq s2_2.fq\n";
  std::string other;
  for (int pos = 100; pos < 3000; pos += 7) other += reads('G', 3, "TTTT", "chr1", pos);
  fixtures::makeBam(header + other, w / "other.bam");
  fs::copy_file(w / "other.bam.bai", w / (kBam + ".bai"), fs::copy_options::overwrite_existing);
}

// Writes `raw` as BGZF blocks stored without compression: the blocks, and
// so every offset an index holds, depend on the byte count alone.
void writeStored(const std::string& raw, const std::string& path) {
  BGZF* out = bgzf_open(path.c_str(), "w0");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(bgzf_write(out, raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
  ASSERT_EQ(bgzf_close(out), 0);
}

// A read whose contig id lies beyond the header's two contigs, its block's
// checksum intact, among the reads over the SNP: the index was made before
// the damage, which leaves every offset in place.
void damageReadContig(const Workdir& w, std::int32_t contig) {
  const std::string bases = "AAGAA";
  fixtures::makeBam(kSamHeader + kReads + "damaged\t0\tchr1\t98\t60\t5M\t*\t0\t0\t" + bases +
                        "\tIIIII\tCB:Z:AAAA\n",
                    w / kBam);
  std::string raw = inflated(w / kBam);
  writeStored(raw, w / kBam);
  ASSERT_EQ(sam_index_build((w / kBam).c_str(), 0), 0);
  const std::size_t name = raw.find(std::string("damaged", 8));
  ASSERT_NE(name, std::string::npos);
  std::memcpy(raw.data() + name - 32, &contig, 4);
  writeStored(raw, w / kBam);
}

// The BAM as bgzipped SAM text, indexed with a CSI index only.
void bgzippedSamWithCsi(const Workdir& w) {
  fs::remove(w / (kBam + ".bai"));
  fixtures::makeBgzf(kSamHeader + kReads, w / kBam);
  ASSERT_EQ(sam_index_build((w / kBam).c_str(), 14), 0);
}

// Another sample's BAM with the very same header, and reads over the same
// places and more; its index put beside ours.
void indexOfAFileWithTheSameHeader(const Workdir& w) {
  std::string other;
  for (int pos = 100; pos < 30000; pos += 3) other += reads('G', 2, "TTTT", "chr1", pos);
  fixtures::makeBam(kSamHeader + kReads + other, w / "other.bam");
  fs::copy_file(w / "other.bam.bai", w / (kBam + ".bai"), fs::copy_options::overwrite_existing);
}

// Some 20 000 barcodes over several BGZF blocks, the list cut after its
// first block: it reads as a shorter whole list but for its missing
// end-of-file block.
void barcodesCutAtABlock(const Workdir& w) {
  std::string list = "AAAA\nCCCC\n";
  for (int i = 0; i < 20000; ++i) list += "GGGG-" + std::to_string(i) + "\n";
  fixtures::makeBgzf(list, w / kBarcodes);
  const std::string bytes = fixtures::readFile(w / kBarcodes);
  const auto blocks = bgzfBlocks(bytes);
  ASSERT_GE(blocks.size(), 3u);
  fixtures::writeFile(w / kBarcodes, bytes.substr(0, blocks[1]));
}

// The VCF over several blocks, cut after its first one and given through a
// pipe (a FIFO at its path), where its end cannot be checked at opening.
void vcfCutAtABlockThroughAPipe(const Workdir& w) {
  std::string text = kVcfHeader + kRecords;
  for (int pos = 1000; pos < 16000; ++pos)
    text += "chr1\t" + std::to_string(pos) + "\t.\tA\t.\t.\t.\t.\n";
  fixtures::makeBgzf(text, w / kVcf);
  const std::string bytes = fixtures::readFile(w / kVcf);
  const auto blocks = bgzfBlocks(bytes);
  ASSERT_GE(blocks.size(), 3u);
  fs::remove(w / kVcf);
  ASSERT_EQ(::mkfifo((w / kVcf).c_str(), 0644), 0);
  std::signal(SIGPIPE, SIG_IGN);
  // The writer waits for snptally to open the pipe; it ends with the test
  // process should snptally never do so.
  std::thread([path = w / kVcf, cut = bytes.substr(0, blocks[1])] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (std::size_t at = 0; at < cut.size();) {
      const ssize_t n = ::write(fd, cut.data() + at, cut.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }).detach();
}

// The BAM's reads as a CRAM against a reference of its two contigs, which is
// then moved out of htslib's sight (to ref.fa.kept, with its index).
void cramWithoutItsReference(const Workdir& w) {
  std::string fasta;
  for (const char* contig : {"chr1", "chr3"})
    fasta += ">" + std::string(contig) + "\n" + std::string(100000, 'A') + "\n";
  fixtures::writeFile(w / "ref.fa", fasta);
  ASSERT_EQ(fai_build((w / "ref.fa").c_str()), 0);
  fixtures::writeFile(w / "reads.sam", kSamHeader + kReads);
  samFile* in = sam_open((w / "reads.sam").c_str(), "r");
  ASSERT_NE(in, nullptr);
  sam_hdr_t* header = sam_hdr_read(in);
  samFile* out = sam_open((w / kBam).c_str(), "wc");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(hts_set_fai_filename(out, (w / "ref.fa").c_str()), 0);
  ASSERT_EQ(sam_hdr_write(out, header), 0);
  bam1_t* read = bam_init1();
  while (sam_read1(in, header, read) >= 0) ASSERT_GE(sam_write1(out, header, read), 0);
  bam_destroy1(read);
  ASSERT_EQ(sam_close(out), 0);
  sam_hdr_destroy(header);
  sam_close(in);
  fs::remove(w / (kBam + ".bai"));
  ASSERT_EQ(sam_index_build((w / kBam).c_str(), 0), 0);
  fs::rename(w / "ref.fa", w / "ref.fa.kept");
  fs::rename(w / "ref.fa.fai", w / "ref.fa.kept.fai");
}

// Bytes from a fixed generator, none of them a line of text.
std::string binaryGarbage() {
  std::string bytes;
  std::uint32_t x = 12345;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    bytes += static_cast<char>(x >> 16);
  }
  return bytes;
}

enum class Program { snptally, matrixPrograms };
enum class Match { exact, substring };

struct Defect {
  std::string name;
  Program program = Program::snptally;
  std::function<void(const Workdir&)> breakInput;  // snptally rows
  std::string matrixFile;                          // matrix rows
  int status = 1;
  std::string message;  // standard error without htslib's and sanitizers' notes
  Match match = Match::exact;
  std::string htslibLog;      // a text htslib's own log must hold
  std::string gtMatrix;       // snptally rows with status 0: the genotype matrix written
  std::string lineFeedTwin;   // matrix rows with status 0: the file with line feeds
  int outLines = 1;           // matrix rows: the path, and the size lines if they were read
  bool afterOutputs = false;  // snptally rows: the failure comes once the outputs exist
  std::string env;
  std::string args;  // snptally rows: after the program's name on its command line
};

void PrintTo(const Defect& d, std::ostream* out) {
  *out << d.name;
}

const std::string kBamFailed = "couldn't open input bam\n";

// ASAN_OPTIONS with `extra` after the options the test runs under.
std::string asanOptions(const std::string& extra) {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  return "ASAN_OPTIONS='" + std::string(inherited ? inherited : "") + ":" + extra + "'";
}

// htslib 1.16 leaks a job of its decompression thread when a block fails to
// inflate; that leak is htslib's, so sanitizer builds do not look for leaks
// in runs that meet a damaged block.
const std::string kHtslibLeaks = asanOptions("detect_leaks=0");
const std::string kNoBarcodes = "couldn't open barcode file: " + kBarcodes + "\n";

std::vector<Defect> snptallyDefects() {
  std::vector<Defect> rows;
  auto row = [&](std::string name, std::function<void(const Workdir&)> breakInput, int status,
                 std::string message) -> Defect& {
    Defect d;
    d.name = std::move(name);
    d.breakInput = std::move(breakInput);
    d.status = status;
    d.message = std::move(message);
    rows.push_back(std::move(d));
    return rows.back();
  };
  row(
      "TruncatedBam", [](const Workdir& w) { cutMidBlock(w / kBam); }, 1, "invalid bgzf file\n");
  // Cut in the header's block: htslib's decompression thread once waited
  // forever on such a file.
  row(
      "BamCutInItsFirstBlock",
      [](const Workdir& w) {
        fixtures::writeFile(w / kBam, fixtures::readFile(w / kBam).substr(0, 40));
      },
      1, "invalid bgzf file\n");
  row(
      "BamWithoutEofMarker", [](const Workdir& w) { dropEofBlock(w / kBam); }, 1,
      "invalid bgzf file\n");
  // htslib warns and reads on: an index copied without its time stamp is
  // sound, and one that no longer fits the file is caught by the next row's
  // check. The results are whole.
  Defect& older = row(
      "IndexOlderThanBam",
      [](const Workdir& w) {
        fs::last_write_time(w / (kBam + ".bai"),
                            fs::last_write_time(w / kBam) - std::chrono::hours(24));
      },
      0, "");
  older.htslibLog = "The index file is older than the data file";
  older.gtMatrix = intactGtMatrix();
  row("IndexOfAnotherFile", indexOfAnotherFile, 1,
      "the index " + kBam + ".bai does not fit " + kBam +
          ": it was made for another file or an older version of it; rebuild it with samtools "
          "index\n" +
          kBamFailed)
      .htslibLog = "Invalid BGZF header";
  // The walk reports each failed query and goes on, but the run fails: its
  // matrices lack the reads of the damaged blocks.
  Defect& damaged = row("BamWithDamagedBlocks", damageMiddleBlocks, 1,
                        kBam + " is damaged: 1 region query failed, so the matrices lack reads\n");
  damaged.match = Match::substring;
  damaged.afterOutputs = true;
  damaged.env = kHtslibLeaks;
  row(
      "CorruptBamHeader", [](const Workdir& w) { corruptReferenceCount(w / kBam); }, 1,
      "could not read the alignment header of " + kBam + "\n")
      .htslibLog = "Invalid BAM binary header";
  row(
      "VcfWithoutSampleLine",
      [](const Workdir& w) { fixtures::makeBgzf("##fileformat=VCFv4.2\n" + kRecords, w / kVcf); },
      1, "could not read the variant header of " + kVcf + "\n");
  row(
      "TruncatedBgzippedVcf", [](const Workdir& w) { cutMidBlock(w / kVcf); }, 1,
      "invalid bgzf file: " + kVcf + " has no end-of-file marker (is it truncated?)\n");
  // A read error of the variant file, found at its end: status 2.
  Defect& vcfDamaged = row("VcfWithADamagedBlock", damageVcfBlock, 2,
                           "variant read error damaged compressed data in " + kVcf + "\n");
  vcfDamaged.match = Match::substring;
  vcfDamaged.afterOutputs = true;
  vcfDamaged.env = kHtslibLeaks;
  // A record of 100 kB is echoed as its first 80 bytes and a mark of the cut.
  Defect& longRecord =
      row("VcfReadErrorAfterALongRecord", damageVcfOfLongRecords, 2, "xxxxxxxxxx... (");
  longRecord.match = Match::substring;
  longRecord.afterOutputs = true;
  longRecord.env = kHtslibLeaks;
  // A contig the header does not declare is htslib's tolerated error code 1:
  // htslib warns and adds it, and its SNP is counted like any other.
  Defect& contig = row(
      "VcfContigNotInHeader",
      [](const Workdir& w) {
        fixtures::makeBgzf(kVcfHeader + kRecords + "chr3\t100\t.\tA\tG\t.\t.\t.\n", w / kVcf);
      },
      0, "");
  contig.htslibLog = "Contig 'chr3' is not defined in the header";
  contig.gtMatrix = kBanner + "2 2 3" + std::string(45, ' ') + "\n1 1 2\n1 2 1\n2 2 2\n";
  row(
      "BarcodeListIsADirectory",
      [](const Workdir& w) {
        fs::remove(w / kBarcodes);
        fixtures::makeDirs(w / kBarcodes);
      },
      1, kNoBarcodes);
  // A list whose every read fails, as on a bad disk: open succeeds, reading
  // gives an I/O error. (Tests run as root, for whom no permission bit makes
  // a file unreadable.)
  row(
      "BarcodeListUnreadable",
      [](const Workdir& w) {
        fs::remove(w / kBarcodes);
        fs::create_symlink("/proc/self/mem", w / kBarcodes);
      },
      1, kNoBarcodes)
      .htslibLog = "Input/output error";
  row(
      "BarcodeListOfBinaryGarbage",
      [](const Workdir& w) { fixtures::writeFile(w / kBarcodes, binaryGarbage()); }, 1,
      kNoBarcodes);
  // htslib opens a BAM as compressed text; its lines are no barcodes.
  row(
      "BarcodeListIsABam",
      [](const Workdir& w) {
        fs::copy_file(w / kBam, w / kBarcodes, fs::copy_options::overwrite_existing);
      },
      1, kBarcodes + ": line 1: not a barcode (it holds bytes that no barcode tag can hold)\n");
  row("BgzippedSamWithCsiIndex", bgzippedSamWithCsi, 0, "").gtMatrix = intactGtMatrix();
  row("IndexOfAFileWithTheSameHeader", indexOfAFileWithTheSameHeader, 1,
      "the index " + kBam + ".bai does not fit " + kBam +
          ": it was made for another file or an older version of it; rebuild it with samtools "
          "index\n" +
          kBamFailed);
  row(
      "EmptyIndex", [](const Workdir& w) { fixtures::writeFile(w / (kBam + ".bai"), ""); }, 1,
      "the index " + kBam + ".bai of " + kBam + " is empty; rebuild it with samtools index\n" +
          kBamFailed);
  row(
      "TruncatedIndex",
      [](const Workdir& w) {
        const std::string bytes = fixtures::readFile(w / (kBam + ".bai"));
        fixtures::writeFile(w / (kBam + ".bai"), bytes.substr(0, bytes.size() / 2));
      },
      1,
      "the index " + kBam + ".bai of " + kBam +
          " cannot be read (it is truncated or damaged); rebuild it with samtools index\n" +
          kBamFailed);
  // A read of a contig beyond the header's ends the query that meets it: a
  // damaged file for either engine, never a quietly shorter region.
  // (Contig 7 lies beyond the header's two; contig 1 is chr3, out of place
  // among chr1's reads.)
  for (const std::int32_t contig : {7, 1}) {
    for (const char* engine : {"query", "sweep"}) {
      Defect& stray = row(
          std::string(contig == 7 ? "ReadOfAContigBeyondTheHeader"
                                  : "ReadOfAnotherContigAmongTheReads") +
              "WithEngine" + (engine[0] == 'q' ? "Query" : "Sweep"),
          [contig](const Workdir& w) { damageReadContig(w, contig); }, 1,
          kBam + " is damaged: 1 region query failed, so the matrices lack reads\n");
      stray.match = Match::substring;
      stray.afterOutputs = true;
      stray.args = std::string("--engine ") + engine;
    }
  }
  // Contig names are looked up in the header, not parsed as region text.
  Defect& brace = row(
      "ContigNameOfRegionSyntax",
      [](const Workdir& w) {
        const std::string name = "{chr1}:1-2";
        std::string header = kSamHeader;
        header.replace(header.find("SN:chr1"), 7, "SN:" + name);
        std::string text = kReads;
        for (std::size_t at; (at = text.find("\tchr1\t")) != std::string::npos;)
          text.replace(at, 6, "\t" + name + "\t");
        fixtures::makeBam(header + text, w / kBam);
        std::string vcfHeader = kVcfHeader;
        vcfHeader.replace(vcfHeader.find("ID=chr1"), 7, "ID=" + name);
        fixtures::makeBgzf(vcfHeader + name + "\t100\t.\tA\tG\t.\t.\t.\n", w / kVcf);
      },
      0, "");
  brace.gtMatrix = intactGtMatrix();
  row("BgzippedVcfCutAtABlockThroughAPipe", vcfCutAtABlockThroughAPipe, 1,
      "invalid bgzf file: " + kVcf + " has no end-of-file marker (is it truncated?)\n")
      .afterOutputs = true;
  row("BgzippedBarcodesCutAtABlock", barcodesCutAtABlock, 1,
      "invalid bgzf file: " + kBarcodes + " has no end-of-file marker (is it truncated?)\n");
  // htslib would fetch the reference from a public server; snptally never
  // lets it, and says what to pass instead of blaming the index.
  row("CramWithoutItsReference", cramWithoutItsReference, 1,
      kBam +
          " is a CRAM whose reference sequence could not be found: pass --reference FASTA (or "
          "set REF_PATH)\n")
      .match = Match::substring;
  Defect& cram = row("CramWithItsReferenceGiven", cramWithoutItsReference, 0, "");
  cram.args = "--reference ref.fa.kept";
  cram.gtMatrix = intactGtMatrix();
  row(
      "BarcodeLineLongerThan64KiB",
      [](const Workdir& w) {
        fixtures::writeFile(w / kBarcodes, "AAAA\n" + std::string(64 * 1024 + 1, 'C') + "\n");
      },
      1, kBarcodes + ": line 2: longer than 65536 bytes, which no barcode line is\n");
  // Without an index the message says how to make one, or, for a file that
  // is not coordinate-sorted, that it must be sorted first.
  row(
      "BamWithoutIndex", [](const Workdir& w) { fs::remove(w / (kBam + ".bai")); }, 1,
      kBamFailed + "hint: " + kBam + " has no index beside it (" + kBam +
          ".bai or .csi): run samtools index " + kBam + "\n")
      .match = Match::substring;
  row(
      "UnsortedBamWithoutIndex",
      [](const Workdir& w) {
        std::string header = kSamHeader;
        header.replace(header.find("SO:coordinate"), 13, "SO:unsorted");
        fixtures::makeBam(header + kReads, w / kBam);
        fs::remove(w / (kBam + ".bai"));
      },
      1,
      kBamFailed + "hint: " + kBam +
          " is not coordinate-sorted (its header says SO:unsorted), so it cannot be indexed: run "
          "samtools sort -o sorted.bam " +
          kBam + ", then samtools index sorted.bam\n")
      .match = Match::substring;
  // A link at the lock's path, dangling or not, could lock or create a file
  // elsewhere: the run ends before it reads anything.
  for (const bool dangling : {true, false})
    row(
        dangling ? "DanglingLinkAtTheLockPath" : "LinkAtTheLockPath",
        [dangling](const Workdir& w) {
          if (!dangling) fixtures::writeFile(w / "elsewhere", "");
          fs::create_symlink(w / "elsewhere", w / (kOutDir + "/.lock"));
        },
        1,
        "cannot lock the outputs: " + kOutDir +
            "/.lock is a symbolic link, which a run never makes; remove it and run again\n");
  return rows;
}

std::vector<Defect> matrixDefectRows() {
  std::vector<Defect> rows;
  for (const auto& m : matrixDefects(kMatrix)) {
    Defect d;
    d.name = m.name;
    d.program = Program::matrixPrograms;
    d.matrixFile = m.file;
    d.status = m.status;
    d.message = m.err;
    d.outLines = 1 + m.sizeLinesPrinted;
    // Sanitizer builds report a huge allocation instead of failing it.
    d.env = asanOptions("allocator_may_return_null=1");
    rows.push_back(std::move(d));
  }
  for (const auto& m : matrixLineEnds()) {
    Defect d;
    d.name = m.name;
    d.program = Program::matrixPrograms;
    d.matrixFile = m.file;
    d.status = 0;
    d.lineFeedTwin = m.file;
    for (char& c : d.lineFeedTwin)
      if (c == '\r') c = '\n';
    rows.push_back(std::move(d));
  }
  return rows;
}

std::vector<Defect> allDefects() {
  std::vector<Defect> rows = snptallyDefects();
  for (auto& d : matrixDefectRows()) rows.push_back(std::move(d));
  return rows;
}

struct MatrixRuns {
  fixtures::RunResult anchorpick, gapfill;
};

// Runs the two matrix programs on `file` at their compiled-in path. Rows run
// as parallel processes, so the path is held under a lock meanwhile.
MatrixRuns runMatrixPrograms(const std::string& file, const std::string& env) {
  fixtures::makeDirs(fs::path(kMatrix).parent_path().string());
  const int lock = ::open((kMatrix + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  EXPECT_GE(lock, 0);
  EXPECT_EQ(::flock(lock, LOCK_EX), 0);
  fixtures::writeFile(kMatrix, file);
  fixtures::TempDir work;
  std::vector<std::string> vars;
  if (!env.empty()) vars.push_back(env);
  MatrixRuns runs{fixtures::run("timeout 60 " + std::string(ANCHORPICK_BIN), work.path(), vars),
                  fixtures::run("timeout 60 " + std::string(GAPFILL_BIN), work.path(), vars)};
  fs::remove(kMatrix);
  ::close(lock);
  return runs;
}

void expectMessage(const Defect& d, const fixtures::RunResult& r, const std::string& program) {
  SCOPED_TRACE(program);
  EXPECT_FALSE(sanitizerReport(r.err)) << r.err;
  EXPECT_EQ(r.status, d.status) << r.err;
  if (d.match == Match::exact) {
    EXPECT_EQ(programMessages(r.err), d.message) << r.err;
  } else {
    EXPECT_NE(programMessages(r.err).find(d.message), std::string::npos) << r.err;
  }
  if (!d.htslibLog.empty()) {
    EXPECT_NE(r.err.find(d.htslibLog), std::string::npos) << r.err;
  }
}

class Malformed : public testing::TestWithParam<Defect> {};

TEST_P(Malformed, AnswersWithAStatusAndAMessage) {
  const Defect& d = GetParam();
  if (d.program == Program::snptally) {
    Workdir work;
    // Outputs of an earlier run: an input failure must leave them be.
    for (const auto& path : {kGt, kTotal, kAlt, kAnnot}) fixtures::writeFile(work / path, "old\n");
    d.breakInput(work);
    const auto r =
        work.run(d.env.empty() ? std::vector<std::string>{} : std::vector{d.env}, d.args);
    expectMessage(d, r, "snptally");
    if (d.status == 0) {
      EXPECT_EQ(work.output(kGt), d.gtMatrix);
    } else if (d.afterOutputs) {
      // No matrix of the failed run looks complete.
      for (const auto& path : kMatrices)
        EXPECT_EQ(fixtures::lines(work.output(path))[1], kPlaceholder);
    } else {
      EXPECT_EQ(r.out, "");
      for (const auto& path : {kGt, kTotal, kAlt, kAnnot}) EXPECT_EQ(work.output(path), "old\n");
    }
    return;
  }
  const MatrixRuns runs = runMatrixPrograms(d.matrixFile, d.env);
  if (d.status == 0) {
    // The file reads exactly like its twin with line feeds.
    const MatrixRuns twin = runMatrixPrograms(d.lineFeedTwin, d.env);
    for (auto [got, want] :
         {std::pair{&runs.anchorpick, &twin.anchorpick}, std::pair{&runs.gapfill, &twin.gapfill}}) {
      EXPECT_EQ(got->status, 0) << got->err;
      EXPECT_EQ(want->status, 0) << want->err;
      EXPECT_EQ(got->out, want->out);
      EXPECT_EQ(got->err, want->err);
    }
    return;
  }
  expectMessage(d, runs.anchorpick, "anchorpick");
  expectMessage(d, runs.gapfill, "gapfill");
  // gapfill's own run never starts: anchorpick's run within it fails first.
  EXPECT_EQ(runs.gapfill.out, runs.anchorpick.out);
  const auto printed = fixtures::lines(runs.anchorpick.out);
  ASSERT_EQ(static_cast<int>(printed.size()), d.outLines) << runs.anchorpick.out;
  EXPECT_EQ(printed.front(), kMatrix);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Malformed, testing::ValuesIn(allDefects()),
                         [](const testing::TestParamInfo<Defect>& info) {
                           return info.param.name;
                         });

}  // namespace

namespace {

// Small files whose size line or options ask for much work: the work
// follows the entries, so each run ends within its timeout.
struct BoundedWork {
  const char* name;
  std::string file;
  std::string args;
  std::size_t vectorLength;  // gapfill's completed vector; 0 for anchorpick
};

std::string manySnpsFewTemplateCalls() {
  // 40 000 SNPs: the template calls every 4 000th, one other cell all of
  // them. A single vote decides nothing, so the template stays sparse and
  // each anchor search reaches far: a rescan from every missing SNP is
  // quadratic in the SNPs.
  std::string entries;
  std::int64_t n = 0;
  for (int s = 1; s <= 40000; ++s) {
    if (s % 4000 == 0) entries += std::to_string(s) + " 1 1\n", ++n;
    entries += std::to_string(s) + " 2 1\n", ++n;
  }
  return fixtures::kBanner + "40000 2 " + std::to_string(n) + "\n" + entries;
}

TEST(BoundedWorkTable, EndsWithinItsTimeout) {
  const std::string declaredHuge = fixtures::kBanner + "100000 100000 3\n1 1 1\n2 1 2\n3 2 1\n";
  const BoundedWork rows[] = {
      {"HugeSizeLineAnchorpick", declaredHuge, "", 0},
      {"HugeSizeLineGapfill", declaredHuge, "", 100000},
      {"HugeSizeLineGapfillAll", declaredHuge, " --all", 100000},
      {"SparseTemplateAll", manySnpsFewTemplateCalls(), " --template 0 --all", 40000},
      {"MostPairsAllowed", fixtures::kBanner + "3 2 4\n" + kSoundEntries, " --pairs 100000", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fixtures::TempDir work;
    fixtures::writeFile(work / "m.mtx", row.file);
    const std::string program = row.vectorLength ? GAPFILL_BIN : ANCHORPICK_BIN;
    const auto r =
        fixtures::run("timeout 20 " + program + " --matrix m.mtx" + row.args, work.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(sanitizerReport(r.err)) << r.err;
    if (row.vectorLength) {
      const auto lines = fixtures::lines(r.out);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(std::count(lines.back().begin(), lines.back().end(), ',') + 1,
                static_cast<std::ptrdiff_t>(row.vectorLength));
    }
  }
}

}  // namespace
