// The yardstick for the passes: reads a file front to back through a
// page-aligned 1 MiB buffer with read(2) and touches every byte, as many times
// as asked (the passes read the velocity file twice).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t BufferBytes = std::size_t{1} << 20;
alignas(4096) unsigned char Buffer[BufferBytes];

// A sum over 8-byte words keeps the compiler from dropping the loads.
std::uint64_t ReadOnce(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "plainread: %s: %s\n", path, std::strerror(errno));
    std::exit(1);
  }
  std::uint64_t sum = 0;
  for (;;) {
    const ssize_t n = read(fd, Buffer, BufferBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "plainread: %s: %s\n", path, std::strerror(errno));
      std::exit(1);
    }
    if (n == 0) break;
    std::size_t i = 0;
    for (; i + 8 <= static_cast<std::size_t>(n); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, Buffer + i, 8);
      sum += word;
    }
    for (; i < static_cast<std::size_t>(n); ++i) sum += Buffer[i];
  }
  close(fd);
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: plainread FILE [TIMES]\n");
    return 2;
  }
  const int times = argc == 3 ? std::atoi(argv[2]) : 2;
  std::uint64_t sum = 0;
  for (int t = 0; t < times; ++t) sum += ReadOnce(argv[1]);
  std::printf("%016llx\n", static_cast<unsigned long long>(sum));
  return 0;
}
