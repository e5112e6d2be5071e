#include "textlines.hpp"

namespace hts {

bool TextLines::open(const std::string& path) {
  file_.reset(api().hts_open(path.c_str(), "r"));
  return file_ != nullptr;
}

int TextLines::next() {
  return api().hts_getline(file_.get(), '\n', &buffer_);
}

}  // namespace hts
