// A module for runtime_runerror_test: its constructor, which runs while the
// loader holds its lock, says so on the descriptor in LOADER_HOLD_READY and
// then waits for a byte (or the end) on the one in LOADER_HOLD_WAIT.
#include <unistd.h>

#include <cstdlib>

namespace {

[[gnu::constructor]] void HoldTheLoader() {
  const char* ready = std::getenv("LOADER_HOLD_READY");
  const char* wait = std::getenv("LOADER_HOLD_WAIT");
  if (ready == nullptr || wait == nullptr) return;
  char byte = 1;
  if (write(std::atoi(ready), &byte, 1) != 1) return;
  (void)read(std::atoi(wait), &byte, 1);
}

}  // namespace
