#pragma once

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/sam.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <string>
#include <string_view>

namespace hts {

// The htslib functions of the suite, bound by name from the shared library.
// The headers give their types; the programs never link htslib.
struct Api {
#define HTS_CORE(name) decltype(&::name) name = nullptr;
#define HTS_FULL(name) decltype(&::name) name = nullptr;
#include "functions.def"
#undef HTS_CORE
#undef HTS_FULL
};

enum class Scope {
  versionOnly,  // anchorpick and gapfill: hts_version alone
  full,         // snptally: every function of the table
};

// Opens `libraryName` with immediate binding and binds the functions of
// `scope`. "could not load: " + name or "could not import: " + function
// ends the program with status 1.
void loadHtslib(const char* libraryName, Scope scope);

// The bound table; loadHtslib or a good startHtslib must have run.
const Api& api();

// The text of hts_version().
std::string htslibVersion();

// Accepts version texts 1.10 and later ("1.10", "1.10.2", "1.12-3-gabc");
// anything else throws FatalError with status 1.
void checkVersion(std::string_view version);

// True when htslib met damaged compressed data (a block that does not
// inflate) while reading `file`: it reports the block and reads on.
bool compressedDataDamaged(const htsFile& file);

// True when `file` is BGZF-compressed and reading it has reached the end of
// its data without the empty end-of-file block: a file cut short at a block
// boundary, which reads like a whole one. Only meaningful at the end of
// reading; for a pipe it cannot be checked at opening.
bool endedWithoutEofBlock(const htsFile& file);

// Throws FatalError (status 1): `path` is a BGZF file without its
// end-of-file marker.
[[noreturn]] void failMissingEofMarker(const std::string& path);

// Start-up of every program: load, bind, check the version. A failure does
// not end the program here but is kept, so that --help and --version still
// work without a usable library: suite::parseCommandLine ends the program
// with it once the command line asks for a run, and so does api().
void startHtslib(const char* libraryName, Scope scope);

// Why the start-up failed (the message the program ends with), or empty
// after a good start.
const std::string& htslibStartFailure();

// Throws the kept start-up failure, status 1; returns after a good start.
void requireHtslib();

}  // namespace hts
