#include "htslib.hpp"

#include <dlfcn.h>
#include <htslib/bgzf.h>

#include "utils/error.hpp"
#include "utils/fields.hpp"

namespace hts {

namespace {

Api boundApi;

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

void startHtslib(const char* libraryName, Scope scope) {
  loadHtslib(libraryName, scope);
  checkVersion(htslibVersion());
}

}  // namespace hts
