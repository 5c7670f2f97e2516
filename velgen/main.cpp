// velgen: writes velocity files for velhist, from a hard-disk gas or a sampler.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/runerror.h"
#include "velgen/options.h"
#include "velgen/record.h"

int main(int argc, char** argv) {
  // SIGINT, SIGTERM, SIGHUP and crashes end the run through the stop hooks,
  // which remove the output's temporary file.
  ReserveStandardFiles();
  InitRunTime();
  const std::vector<std::string> args(argv + 1, argv + argc);
  VelgenOptions options;
  std::string error;
  if (!ParseVelgenOptions(args, options, error)) {
    std::fprintf(stderr, "velgen: %s\nTry 'velgen --help'.\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(VelgenUsage(), stdout);
    // A usage that did not get out is a failed write, as of the file.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || StandardOutputWasClosed()) {
      const int error = StandardOutputWasClosed() ? EBADF : errno;
      std::fprintf(stderr, "velgen: cannot write standard output: %s\n", std::strerror(error));
      return 1;
    }
    return 0;
  }
  if (options.version) {
    std::printf("velgen %s\n", VELHIST_VERSION);
    return 0;
  }
  return RunVelgen(options, stderr, isatty(STDERR_FILENO) != 0);
}
