#include "htslib.hpp"

#include <dlfcn.h>
#include <htslib/bgzf.h>
#include <link.h>

#include "utils/error.hpp"
#include "utils/fields.hpp"

namespace hts {

namespace {

Api boundApi;
// The library that loadHtslib opened, or null.
void* loadedLibrary = nullptr;
std::string startFailure;

template <class Fn>
void bind(void* library, const char* name, Fn& slot) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) suite::fail(std::string("could not import: ") + name);
  slot = reinterpret_cast<Fn>(symbol);
}

}  // namespace

void loadHtslib(const char* libraryName, Scope scope) {
  // The handle stays open for the life of the process: every bound function
  // points into it.
  void* library = dlopen(libraryName, RTLD_NOW);
  if (library == nullptr) suite::fail(std::string("could not load: ") + libraryName);
  loadedLibrary = library;
  Api bound;
#define HTS_CORE(name) bind(library, #name, bound.name);
#define HTS_FULL(name) \
  if (scope == Scope::full) bind(library, #name, bound.name);
#include "functions.def"
#undef HTS_CORE
#undef HTS_FULL
  boundApi = bound;
}

const Api& api() {
  if (!startFailure.empty()) [[unlikely]]
    requireHtslib();
  return boundApi;
}

std::string htslibVersion() {
  return boundApi.hts_version();
}

void checkVersion(std::string_view version) {
  std::string_view release = version.substr(0, version.find('-'));
  std::size_t dot = release.find('.');
  std::string_view major = release.substr(0, dot);
  if (major != "1")
    suite::fail("htslib major version must be 1, found version " + std::string(version));
  std::string_view minor =
      dot == std::string_view::npos ? std::string_view() : release.substr(dot + 1);
  minor = minor.substr(0, minor.find('.'));
  if (suite::parseInt64(minor) < 10)
    suite::fail("htslib 1.10 or newer is required, found version " + std::string(version));
}

bool compressedDataDamaged(const htsFile& file) {
  const htsCompression compression = file.format.compression;
  if (compression != bgzf && compression != gzip) return false;
  return file.fp.bgzf != nullptr && file.fp.bgzf->errcode != 0;
}

bool endedWithoutEofBlock(const htsFile& file) {
  if (file.format.compression != bgzf || file.fp.bgzf == nullptr) return false;
  const BGZF& stream = *file.fp.bgzf;
  // htslib notes a missing block when it meets the end (no_eof_block); with a
  // decompression thread the reader's own flag may not show the last block.
  return stream.is_compressed && !stream.is_gzip && (stream.no_eof_block || !stream.last_block_eof);
}

void failMissingEofMarker(const std::string& path) {
  suite::fail("invalid bgzf file: " + path + " has no end-of-file marker (is it truncated?)");
}

namespace {

// The line after every start-up failure: what the user has to install. On
// Debian the runtime package has only libhts.so.3; the name the programs open
// comes with the development package.
std::string libraryHint() {
  const std::string package =
      "Debian's package libhts-dev (the runtime package alone has only libhts.so.3): "
      "apt-get install libhts-dev";
  link_map* map = nullptr;
  if (loadedLibrary == nullptr || dlinfo(loadedLibrary, RTLD_DI_LINKMAP, &map) != 0 ||
      map == nullptr || map->l_name == nullptr || *map->l_name == '\0')
    return "libhts.so comes with " + package;
  return std::string("loaded ") + map->l_name + "; a current libhts.so comes with " + package;
}

}  // namespace

void startHtslib(const char* libraryName, Scope scope) {
  try {
    loadHtslib(libraryName, scope);
    checkVersion(htslibVersion());
  } catch (const suite::FatalError& error) {
    startFailure = std::string(error.what()) + "\n" + libraryHint();
  }
}

const std::string& htslibStartFailure() {
  return startFailure;
}

void requireHtslib() {
  if (!startFailure.empty()) suite::fail(startFailure);
}

}  // namespace hts
