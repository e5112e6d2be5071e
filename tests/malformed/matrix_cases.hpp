#pragma once

// Broken genotype matrix files, one defect each, with what anchorpick and
// gapfill say about them. The fuzz targets take these files as seeds too.

#include <string>
#include <vector>

namespace malformed {

struct MatrixDefect {
  const char* name;
  std::string file;
  int status;
  std::string err;       // the whole of standard error
  int sizeLinesPrinted;  // 0, or 3 when the size line was read before the failure
};

inline const std::string kMatrixBanner = "%%MatrixMarket matrix coordinate integer general\n";

// A small sound matrix: three SNPs, two cells.
inline const std::string kSoundEntries = "1 1 1\n2 1 2\n3 2 1\n1 2 2\n";

// The defects of a matrix file at `path` (messages name the path).
inline std::vector<MatrixDefect> matrixDefects(const std::string& path) {
  const std::string& b = kMatrixBanner;
  const std::string at = path + ": line ";
  const std::string cannotRead = "cannot read from stream\n";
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
      {"NonNumericSize", b + "3 two 4\n" + kSoundEntries, 1, "invalid integer: two\n", 0},
      {"NonNumericEntry", b + "3 2 4\n1 1 1\n2 1 x\n", 1, "invalid integer: x\n", 3},
      {"ValueZero", b + "3 2 2\n1 1 1\n2 1 0\n", 1, "mtx geno is not 1 or 2\n", 3},
      {"ValueThree", b + "3 2 2\n1 1 1\n2 1 3\n", 1, "mtx geno is not 1 or 2\n", 3},
      {"RowOutside", b + "3 2 2\n1 1 1\n4 1 2\n", 1,
       at + "4: row 4 is outside the matrix (1 to 3)\n", 3},
      {"ColumnOutside", b + "3 2 2\n1 1 1\n2 3 2\n", 1,
       at + "4: column 3 is outside the matrix (1 to 2)\n", 3},
      {"HugeSizes", b + "100000000 100000000 0\n", 1,
       path + ": cannot allocate the genotype matrix of 100000000 cells x 100000000 SNPs "
              "(10000000000000000 bytes)\n",
       3},
      {"SizeBeyond64Bits", b + "99999999999999999999 2 0\n", 1,
       "invalid integer: 99999999999999999999\n", 0},
      {"NegativeSize", b + "3 -2 0\n", 1, at + "2: negative matrix size (rows 3, columns -2)\n", 0},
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
  std::string crOnly = kMatrixBanner + "3 2 4\n" + kSoundEntries;
  for (char& c : crOnly)
    if (c == '\n') c = '\r';
  return {{"CarriageReturnOnly", crOnly}};
}

}  // namespace malformed
