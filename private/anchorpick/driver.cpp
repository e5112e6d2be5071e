/*
 * Hands the parsed settings to the matrix run; 0 means nothing was thrown.
 */
#include "driver.hpp"

#include <cstdio>

#include "matrix/template_run.hpp"

namespace anchorpick {

int run(const Settings& settings) {
  matrix::runAnchorpick(settings.matrixPath, stdout, settings.settings, settings.files);
  return 0;
}

}  // namespace anchorpick
