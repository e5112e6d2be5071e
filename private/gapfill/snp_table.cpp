#include "snp_table.hpp"

#include "utils/error.hpp"
#include "utils/fields.hpp"
#include "utils/linereader.hpp"

namespace gapfill {

namespace {

constexpr std::string_view kAnnotHeader = "POS\tREF\tALT";

// The fields of an annotation line cut at tabs; blanks belong to a field.
std::vector<std::string_view> tabFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

SnpAnnot readSnpAnnot(const std::string& path) {
  suite::LineReader in(path);
  SnpAnnot annot;
  annot.path = path;
  if (in.atEnd() || in.readLine() != kAnnotHeader)
    suite::fail(path + ": line 1: the header must be POS, REF and ALT separated by tabs");
  while (!in.atEnd()) {
    const std::string_view line = in.readLine();
    if (suite::isBlankLine(line)) continue;
    const auto fields = tabFields(line);
    if (fields.size() != 3 || fields[1].empty() || fields[2].empty())
      suite::fail(path + ": line " + std::to_string(in.lineNumber()) +
                  ": a SNP line needs three tab-separated fields (POS, REF, ALT)");
    try {
      suite::parseInt64(fields[0]);
    } catch (const suite::FatalError& error) {
      suite::fail(path + ": line " + std::to_string(in.lineNumber()) + ": " + error.what());
    }
    annot.text += line;
    annot.ends.push_back(annot.text.size());
  }
  return annot;
}

std::string_view snpStatus(Genotype templateCall, Genotype completedCall) {
  if (templateCall != suite::gUnknown) return "observed";
  return completedCall != suite::gUnknown ? "inferred" : "unknown";
}

void writeSnpTable(suite::OutputFile& table, std::span<const Genotype> templateGeno,
                   std::span<const Genotype> fullGeno, const SnpAnnot* snpAnnot) {
  if (templateGeno.size() != fullGeno.size() ||
      (snpAnnot && snpAnnot->rows() != static_cast<std::int64_t>(fullGeno.size())))
    suite::fail("the SNP table's template, completed vector and annotation differ in SNPs");
  table.writeLine(snpAnnot ? "snp\tPOS\tREF\tALT\tgenotype\tstatus" : "snp\tgenotype\tstatus");
  for (std::size_t s = 0; s < fullGeno.size(); ++s) {
    table.writeInt(static_cast<std::int64_t>(s) + 1);
    table.put('\t');
    if (snpAnnot) {
      table.write(snpAnnot->row(static_cast<std::int64_t>(s)));
      table.put('\t');
    }
    table.write(suite::toText(fullGeno[s]));
    table.put('\t');
    table.writeLine(snpStatus(templateGeno[s], fullGeno[s]));
  }
  table.close();
}

}  // namespace gapfill
