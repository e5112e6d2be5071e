// Linked into the test build of snptally only: SNPTALLY_STOP_AT_STAGE=N
// sends the process the signal SNPTALLY_STOP_SIGNAL (a number; SIGKILL by
// default) at the N-th stage of its output, so that a test sees what a run
// killed at that instant leaves.
#include <csignal>
#include <cstdlib>

#include "snptally/outputs.hpp"

namespace {

int stopAt = 0;
int stopSignal = SIGKILL;
int reached = 0;

void stopHere() {
  if (++reached == stopAt) std::raise(stopSignal);
}

const bool installed = [] {
  const char* at = std::getenv("SNPTALLY_STOP_AT_STAGE");
  if (at == nullptr) return false;
  stopAt = std::atoi(at);
  if (const char* signal = std::getenv("SNPTALLY_STOP_SIGNAL")) stopSignal = std::atoi(signal);
  snptally::outputStageHook = stopHere;
  return true;
}();

}  // namespace
