// The yardstick of the passes on many cores: what the machine itself can do
// with the file. Each of T threads preads its own interleaved 256 KiB chunks
// (chunk c goes to thread c mod T) into a private buffer and sums every 8-byte
// word; the file is read that way as many times as asked (the passes read it
// twice), every thread done with one read before any begins the next.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t ChunkBytes = std::size_t{256} << 10;

int fd = -1;
std::int64_t fileBytes = 0;
int threads = 1;
int times = 2;
pthread_barrier_t between;

std::uint64_t SumChunks(int part, unsigned char* buffer) {
  std::uint64_t sum = 0;
  for (std::int64_t offset = static_cast<std::int64_t>(part) * ChunkBytes; offset < fileBytes;
       offset += static_cast<std::int64_t>(threads) * ChunkBytes) {
    const ssize_t n = pread(fd, buffer, ChunkBytes, offset);
    if (n < 0 && errno == EINTR) {
      offset -= static_cast<std::int64_t>(threads) * ChunkBytes;
      continue;
    }
    if (n < 0) {
      std::perror("parread");
      std::exit(1);
    }
    std::size_t i = 0;
    for (; i + 8 <= static_cast<std::size_t>(n); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, buffer + i, 8);
      sum += word;
    }
    for (; i < static_cast<std::size_t>(n); ++i) sum += buffer[i];
  }
  return sum;
}

void Work(int part, std::uint64_t* result) {
  auto* buffer = static_cast<unsigned char*>(std::aligned_alloc(4096, ChunkBytes));
  std::uint64_t sum = 0;
  for (int t = 0; t < times; ++t) {
    sum += SumChunks(part, buffer);
    pthread_barrier_wait(&between);
  }
  std::free(buffer);
  *result = sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: parread FILE [THREADS [TIMES]]   (THREADS 0: the cores we may run on)\n");
    return 2;
  }
  fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    std::fprintf(stderr, "parread: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  fileBytes = info.st_size;
  threads = argc >= 3 ? std::atoi(argv[2]) : 0;
  if (threads <= 0) {
    cpu_set_t mask;
    threads = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 1;
  }
  times = argc == 4 ? std::atoi(argv[3]) : 2;
  pthread_barrier_init(&between, nullptr, static_cast<unsigned>(threads));
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(threads));
  std::vector<std::thread> pool;
  for (int part = 1; part < threads; ++part) pool.emplace_back(Work, part, &sums[static_cast<std::size_t>(part)]);
  Work(0, &sums[0]);
  std::uint64_t sum = 0;
  for (auto& thread : pool) thread.join();
  for (std::uint64_t s : sums) sum += s;
  std::printf("%016llx %d threads\n", static_cast<unsigned long long>(sum), threads);
  return 0;
}
