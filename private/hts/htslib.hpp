#pragma once

#include <htslib/bgzf.h>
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

// The bound table; loadHtslib must have run.
const Api& api();

// The text of hts_version().
std::string htslibVersion();

// Accepts version texts 1.10 and later ("1.10", "1.10.2", "1.12-3-gabc");
// anything else throws FatalError with status 1.
void checkVersion(std::string_view version);

// True when htslib met damaged compressed data (a block that does not
// inflate) while reading `file`: it reports the block and reads on.
bool compressedDataDamaged(const htsFile& file);

// Start-up of every program: load, bind, check the version.
void startHtslib(const char* libraryName, Scope scope);

}  // namespace hts
