#pragma once

// Broken genotype matrix files, one defect each, with what anchorpick and
// gapfill say about them. The fuzz targets take these files as seeds too.

#include <string>
#include <vector>

#include "fixtures.hpp"

namespace malformed {

struct MatrixDefect {
  const char* name;
  std::string file;
  int status;
  std::string err;       // the whole of standard error
  int sizeLinesPrinted;  // 0, or 3 when the size line was read before the failure
};

// A small sound matrix: three SNPs, two cells.
inline const std::string kSoundEntries = "1 1 1\n2 1 2\n3 2 1\n1 2 2\n";

// The defects of a matrix file at `path` (messages name the path).
inline std::vector<MatrixDefect> matrixDefects(const std::string& path) {
  const std::string& b = fixtures::kBanner;
  const std::string at = path + ": line ";
  const std::string cannotRead = "cannot read from stream\n";
  const std::string kCount3 =
      "4: a count above 2 (3): this looks like a count matrix (_totalMtx.mtx or _AltMtx.mtx), "
      "not the genotype matrix (_gtMtx.mtx): 2 1 3";
  return {
      {"EmptyFile", "", 1, cannotRead, 0},
      {"OnlyABanner", b, 1, cannotRead, 0},
      // Entries right after the banner: the first is taken for the size line
      // (1 SNP, 1 cell), so the next lies outside the matrix.
      {"MissingSizeLine", b + "1 1 1\n2 1 2\n", 1, at + "3: row 2 is outside the matrix (1 to 1)\n",
       3},
      // What a run that did not finish leaves: the 50-blank placeholder.
      {"BlankSizeLine", b + std::string(50, ' ') + "\n" + kSoundEntries, 1,
       at + "2: the size line is blank: the matrix file is unfinished (the run that wrote it did "
            "not complete)\n",
       0},
      {"NonNumericSize", b + "3 two 4\n" + kSoundEntries, 1,
       "invalid integer: two\n" + at + "2: the line reads: 3 two 4\n", 0},
      {"NonNumericEntry", b + "3 2 4\n1 1 1\n2 1 x\n", 1,
       "invalid integer: x\n" + at + "4: the line reads: 2 1 x\n", 3},
      {"ValueZero", b + "3 2 2\n1 1 1\n2 1 0\n", 1,
       "mtx geno is not 1 or 2\n" + at +
           "4: a value of 0: genotype matrices hold 1 (REF) and 2 (ALT) only; an "
           "alternative-count matrix (_AltMtx.mtx) holds zeros: 2 1 0\n",
       3},
      {"ValueThree", b + "3 2 2\n1 1 1\n2 1 3\n", 1,
       "mtx geno is not 1 or 2\n" + at + kCount3 + "\n", 3},
      {"RowOutside", b + "3 2 2\n1 1 1\n4 1 2\n", 1,
       at + "4: row 4 is outside the matrix (1 to 3)\n", 3},
      {"ColumnOutside", b + "3 2 2\n1 1 1\n2 3 2\n", 1,
       at + "4: column 3 is outside the matrix (1 to 2)\n", 3},
      {"HugeSizes", b + "100000000 100000000 0\n", 1,
       at + "2: cannot allocate the genotype matrix of 100000000 cells x 100000000 SNPs: the "
            "size line declares more than the 134217728 rows and columns together that these "
            "programs take\n",
       3},
      {"SizeBeyond64Bits", b + "99999999999999999999 2 0\n", 1,
       "invalid integer: 99999999999999999999\n" + at +
           "2: the line reads: 99999999999999999999 2 0\n",
       0},
      {"NegativeSize", b + "3 -2 0\n", 1, at + "2: negative matrix size (rows 3, columns -2)\n", 0},
      // What users give by mistake: each keeps the first line of the
      // message and adds the file, the line and what the line looks like.
      // (Its header holds no NUL byte, which would end the first line early.)
      {"Gzipped",
       std::string("\x1f\x8b\x08\x08"
                   "abcd\x02\x03m.mtx") +
           "\n\x01\x02 q\n",
       1,
       "invalid integer: \\x01\\x02\n" + at +
           "1: the file begins with the gzip magic bytes: it is compressed (a BAM, a BCF, a "
           "bgzipped VCF or a gzipped matrix); a genotype matrix is read as plain text (gunzip "
           "a gzipped one first)\n",
       0},
      // A BGZF file's second "line" may be blank; it is not an unfinished matrix.
      {"BamAsMatrix",
       std::string("\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00"
                   "BC",
                   14) +
           "\n\n",
       1,
       at + "2: the size line is blank\n" + at +
           "1: the file begins with the gzip magic bytes: it is compressed (a BAM, a BCF, a "
           "bgzipped VCF or a gzipped matrix); a genotype matrix is read as plain text (gunzip "
           "a gzipped one first)\n",
       0},
      {"VcfAsMatrix", "##fileformat=VCFv4.2\n##contig=<ID=chr1>\n", 1,
       "invalid integer: ##contig=<ID=chr1>\n" + at +
           "1: the file begins like a VCF, not a genotype matrix\n",
       0},
      {"CommentAfterBanner", b + "% written by scipy\n3 2 4\n" + kSoundEntries, 1,
       "invalid integer: %\n" + at +
           "2: a comment line after the banner; these programs take the size line right after "
           "the banner and no comment lines (remove them): % written by scipy\n",
       0},
      {"CountMatrix", b + "3 2 2\n1 1 3\n1 2 7\n", 1,
       "mtx geno is not 1 or 2\n" + at +
           "3: a count above 2 (3): this looks like a count matrix (_totalMtx.mtx or "
           "_AltMtx.mtx), not the genotype matrix (_gtMtx.mtx): 1 1 3\n",
       3},
      {"AnnotationAsMatrix", "POS\tREF\tALT\n1001\tA\tG\n", 1,
       "invalid integer: A\n" + at +
           "1: the file begins like snptally's SNP annotation (_snpAnnot.txt), not a genotype "
           "matrix\n",
       0},
      // A long field is echoed cut, with a mark.
      {"HugeField", b + "3 2 4\n1 1 " + std::string(100000, '9') + "x\n", 1,
       "invalid integer: " + std::string(80, '9') + "... (cut; 100001 bytes in all)\n" + at +
           "3: the line reads: 1 1 " + std::string(76, '9') + "... (cut; 100005 bytes in all)\n",
       3},
      // A NUL byte ends a line, so the entry it cuts has two fields.
      {"NulByte", b + "3 2 2\n1 1 1\n2 1" + std::string(1, '\0') + " 2\n", 1,
       at + "4: an entry needs three fields (row, column, value)\n", 3},
  };
}

// Line ends that are not line feeds but read as such: these files load like
// the same text with line feeds.
struct MatrixLineEnds {
  const char* name;
  std::string file;
};

inline std::vector<MatrixLineEnds> matrixLineEnds() {
  std::string crOnly = fixtures::kBanner + "3 2 4\n" + kSoundEntries;
  for (char& c : crOnly)
    if (c == '\n') c = '\r';
  return {{"CarriageReturnOnly", crOnly}};
}

}  // namespace malformed
