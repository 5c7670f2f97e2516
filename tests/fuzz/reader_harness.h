// One of velconv's readers over one fuzz input: the bytes become a file of
// their own (a memfd, so that the readers that read at places have one), the
// sink takes every frame and throws the records away, and a stop of the run
// (a malformed file, as every damaged input is) is the error the reading
// returns. What a target finds is then what the
// sanitizers and libFuzzer see: a read out of bounds, a crash, a hang, memory
// that grows with a number the file claims.
//
// FieldMutator serves the binary formats' custom mutators: the target names
// the integer fields of the input as its format lays them out (lengths,
// counts, places, frame numbers, types), and a mutation sets one of them to a
// value that tests a bound, or lets libFuzzer mutate as it would.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "readers/reader.h"
#include "readers/formats.h"
#include "velconv/frame_sink.h"
#include "velconv/scale.h"
#include "velconv/sink.h"
#include "velconv/species.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize) __attribute__((weak));

namespace fuzzing {

struct Discard final : RecordConsumer {
  void Records(const unsigned char*, std::size_t) override {}
  void FrameEnd() override {}
};

/// How a run ended: read through, or stopped as velconv would exit.
struct Outcome {
  bool Stopped = false;
  std::string Message;
};

/// consumer takes the records instead of Discard; types is --type's list.
inline Outcome RunReader(const std::uint8_t* data, std::size_t size, InputFormat format,
                         RecordConsumer* consumer = nullptr, const std::string& types = "") {
  static const bool ready = [] {
    SetStopsThrow(true);
    return true;
  }();
  (void)ready;
  const int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
  if (fd < 0) return {};
  for (std::size_t done = 0; done < size;) {
    const ssize_t wrote = write(fd, data + done, size - done);
    if (wrote <= 0) {
      close(fd);
      return {};
    }
    done += static_cast<std::size_t>(wrote);
  }
  static Discard discard;
  ResetSink();
  ResetSpecies();
  ResetComponents();
  if (!types.empty()) ParseTypeList(types);
  SetRecordConsumer(consumer != nullptr ? consumer : &discard);
  Outcome outcome;
  SinkSettings settings;
  settings.Frames.Kind = FrameKind::All;
  settings.Scale = 1.0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  readers::Options options;
  options.Format = format;
  options.Types = KeptTypes();
  SinkFrames sink;
  try {
    StartSink(settings);
    if (const std::optional<readers::Error> error = readers::Read(path, options, sink))
      outcome = {true, error->Message};
    else
      FinishSink();
  } catch (const RunStopped& stop) {
    outcome = {true, stop.Message};
  }
  close(fd);
  return outcome;
}

/// An integer field of the input: where it is and its width in bytes.
struct Field {
  std::size_t Place;
  int Width;
  bool Big = false;  ///< big-endian (XDR)
};

/// Sets one of fields to a value at a bound, else mutates as libFuzzer does.
inline std::size_t MutateFields(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed,
                                const std::vector<Field>& fields) {
  std::minstd_rand random(seed);
  if (fields.empty() || random() % 4 == 0)
    return LLVMFuzzerMutate != nullptr ? LLVMFuzzerMutate(data, size, maxSize) : size;
  const Field& field = fields[random() % fields.size()];
  std::uint64_t old = 0;
  for (int i = 0; i < field.Width; ++i)
    old |= std::uint64_t{data[field.Place + (field.Big ? field.Width - 1 - i : i)]} << (8 * i);
  const std::uint64_t choices[] = {0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 0x7f, 0x80, 0xff, 0xffff, 0x7fffffff, 0x80000000,
                                   0xffffffff, std::uint64_t{1} << 32, 1000000000000, std::uint64_t{1} << 63,
                                   ~std::uint64_t{0}, old + 1, old - 1, old * 2, old / 2, size, size - field.Place,
                                   old ^ (std::uint64_t{1} << (random() % (8 * field.Width)))};
  const std::uint64_t value = choices[random() % (sizeof choices / sizeof choices[0])];
  for (int i = 0; i < field.Width; ++i)
    data[field.Place + (field.Big ? field.Width - 1 - i : i)] = static_cast<std::uint8_t>(value >> (8 * i));
  return size;
}

inline std::uint64_t Little(const std::uint8_t* data, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | data[i];
  return value;
}

}  // namespace fuzzing
