#include "analysis/texthint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "runtime/visible.h"

namespace {

std::string TextFile;  // the file that looks like text; empty when none did

bool Printable(unsigned char c) { return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool LooksLikeText(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Only a regular file is read twice; the bytes of a FIFO or a device read
  // here would be missing from the first pass.
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  unsigned char start[64];
  std::size_t got = 0;
  while (got < sizeof start) {
    const ssize_t n = read(fd, start + got, sizeof start - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (got < 8) return false;
  for (std::size_t i = 0; i < got; ++i)
    if (!Printable(start[i])) return false;
  return true;
}

void CheckForText(const char* path) {
  TextFile.clear();
  if (LooksLikeText(path)) TextFile = path;
}

std::string TextHint() {
  if (TextFile.empty()) return {};
  const std::string name = VisibleText(TextFile);
  return "velhist: " + name + " looks like text, not velocity records; convert it first, for example: velconv --auto-scale -o " +
         name + ".vel " + name;
}
