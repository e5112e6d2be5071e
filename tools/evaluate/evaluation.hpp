#pragma once

// The programs' results held against the truth.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inputs.hpp"
#include "truth.hpp"
#include "utils/mtx.hpp"

namespace eval {

// Matrix rows and columns in truth terms: row k is truth SNP snpOfRow[k - 1],
// column c is truth cell cellOfColumn[c - 1].
struct CallMap {
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  std::vector<std::int64_t> snpOfRow;
  std::vector<std::int64_t> cellOfColumn;
};

// Checks that the matrix, its annotation and the barcode list belong to the
// truth and maps them; any mismatch throws naming the file.
CallMap mapCalls(const Truth& truth, const std::vector<std::string>& barcodes,
                 const std::vector<AnnotatedSnp>& annotation, const suite::Mtx& matrix,
                 const std::string& matrixName, const std::string& annotationName);

struct CallStats {
  std::int64_t calls = 0;
  std::int64_t scored = 0;  // calls in single cells
  std::int64_t correct = 0;
  std::int64_t doubletCalls = 0;
  std::int64_t cellsCovered = 0;
  std::int64_t cells = 0;
  std::int64_t snpsCovered = 0;
  std::int64_t snps = 0;
};

// gREF (1) is right where the cell's haplotype carries REF, gALT (2) where
// it carries ALT; calls in doublets are counted but not scored.
CallStats evaluateCalls(const Truth& truth, const CallMap& map, const suite::Mtx& matrix);

enum class Relation { identical, complementary, mixed, doublet };

struct PairVerdict {
  ReportedPair pair;
  double equalShare = 0;  // share of all SNPs where the two gametes' haplotypes are equal
  Relation relation = Relation::mixed;
};

// Identical when the share of equal SNPs is above 1 - tolerance,
// complementary when it is below tolerance.
PairVerdict judgePair(const Truth& truth, const CallMap& map, const ReportedPair& pair,
                      double tolerance);

struct InferenceStats {
  std::int64_t templateCell = 0;
  bool templateDoublet = false;
  std::int64_t missing = 0;   // SNPs without a call of the template in the matrix
  std::int64_t inferred = 0;  // missing SNPs that gapfill called
  std::int64_t correct = 0;
  std::int64_t unknown = 0;  // SNPs still -1 in gapfill's vector
  std::int64_t changed = 0;  // template calls that the vector does not keep
};

// `genotypes` is gapfill's completed vector, one code per matrix row.
InferenceStats evaluateInference(const Truth& truth, const CallMap& map, const suite::Mtx& matrix,
                                 std::int64_t templateCell, const std::vector<int>& genotypes);

// Checks that gapfill's SNP table belongs to the matrix and the template:
// one line per matrix row, POS (when given) as in the annotation, "observed"
// exactly where the template has a call, "inferred" or "unknown" elsewhere
// as the genotype says. Throws naming `tableName` and the line.
void checkSnpTable(const CallMap& map, const suite::Mtx& matrix,
                   const std::vector<AnnotatedSnp>& annotation, std::int64_t templateCell,
                   const SnpTable& table, const std::string& tableName);

// Report lines.
std::vector<std::string> callReport(const CallStats& stats);
std::string pairReport(const PairVerdict& verdict, std::int64_t snps);
// `label` starts the line ("gapfill", "gapfill --all").
std::string inferenceReport(const InferenceStats& stats, std::string_view label = "gapfill");
const char* relationName(Relation relation);

// Share as text with four decimals, "n/a" without a denominator.
std::string share(std::int64_t part, std::int64_t whole);

}  // namespace eval
