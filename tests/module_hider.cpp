// Preloaded by tests/cli/missing_module.sh: the module named in
// VELHIST_HIDDEN_MODULE is not there for velhist, wherever it looks for it
// (module.cpp asks access() before it loads a file), as on an installation
// that lacks it.
#include <dlfcn.h>
#include <errno.h>

#include <cstdlib>
#include <cstring>

extern "C" int access(const char* path, int mode) {
  static const auto real = reinterpret_cast<int (*)(const char*, int)>(dlsym(RTLD_NEXT, "access"));
  const char* hidden = std::getenv("VELHIST_HIDDEN_MODULE");
  const char* slash = std::strrchr(path, '/');
  if (hidden != nullptr && std::strcmp(slash != nullptr ? slash + 1 : path, hidden) == 0) {
    errno = ENOENT;
    return -1;
  }
  return real(path, mode);
}
