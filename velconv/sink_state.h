// What the parts of velconv's sink share: the settings and counts of the
// run, the spool, the output buffer, and the functions each part gives the
// others. The sink's own surface is sink.h; this is for output.cpp,
// records.cpp and spool.cpp alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "velconv/sink.h"

namespace sink {

struct SpoolEntry {
  double Vx, Vy;
  std::uint64_t Place;
  std::uint32_t Input;
  std::uint32_t Beyond;
  // Left unset when made in bulk: the tasks that fill the spool write every field.
  SpoolEntry() {}
  SpoolEntry(double vx, double vy, std::uint64_t place, std::uint32_t input, std::uint32_t beyond)
      : Vx(vx), Vy(vy), Place(place), Input(input), Beyond(beyond) {}
};

inline constexpr std::size_t OutputBufferBytes = std::size_t{1} << 20;
// Spool entries rounded by one task of the drain.
inline constexpr std::size_t DrainTaskEntries = std::size_t{1} << 14;

// What becomes of one component at the scale.
enum class Outcome : unsigned char { Fits, Clamped, NaN, Beyond, Infinity, DoesNotFit };

// The first component of a frame or run that stops the run.
struct ComponentFault {
  Outcome Kind = Outcome::Fits;  // Fits: none
  bool IsY = false;
  double Value = 0;
  std::uint64_t Input = 0, Place = 0;
};

// One task of the rounding of runs or spool entries: its records, and the
// first velocity that stops the run (Index = Count where none does).
struct EncodedPiece {
  std::vector<unsigned char> Bytes;
  std::uint64_t Clamped = 0;
  std::size_t Index = 0;
  ComponentFault Fault;
  std::vector<SpoolEntry> Entries;  // read back from the spool file
  int ReadError = 0;
  int WriteError = 0;  // of its own write into the output file
};

extern SinkSettings Settings;
extern int OutputFd;
extern std::vector<unsigned char> OutputBuffer;
extern std::size_t OutputUsed;
extern std::uint64_t Records;
extern std::uint64_t Clamped;
extern double Scale;

extern bool Spooling;
// --frame=last at a known scale into a file: the output file is the spool.
extern bool OutputSpooling;
extern bool OutputIsFile;
extern std::uint64_t CommittedRecords, CommittedClamped;
extern ComponentFault PendingFault, CommittedFault;
// The spool: its first FileEntries entries in a temporary file, made only
// when the memory part outgrows MemoryEntries, the rest in memory.
extern std::size_t MemoryEntries;
extern std::FILE* Spool;
extern std::uint64_t FileEntries;
extern std::vector<SpoolEntry> Memory;
extern std::uint64_t SpoolEntries;
extern std::uint64_t SpoolCommitted;
extern std::string SpoolFolder;

// The extreme finite components of the wanted frames, for --auto-scale.
extern double Largest, Smallest;
extern double PendingLargest, PendingSmallest;

extern std::vector<std::string> Names;
extern std::vector<bool> InputPlacesAreRecords;
extern std::uint64_t Input;
extern std::uint64_t Frame;
extern std::uint64_t BytesBefore;
extern bool ThirdComponent;
extern std::string ThirdComponentInput;
// The records' taker instead of the file, and whether it has a frame begun.
extern RecordConsumer* Consumer;
extern bool FrameOpen;
// The current frame's vz for a consumer that wants them (sink.h), else empty.
extern bool KeepThirdComponents;
extern std::vector<double> FrameThirdComponents;
extern std::vector<EncodedPiece> Pieces;
extern std::vector<std::uint64_t> Places;  // the first record of each run in the output

// records.cpp
std::string PlaceOf(std::uint64_t input, std::uint64_t place);
void WriteAll(const unsigned char* data, std::size_t length);
void PutLittle32(std::uint32_t word, unsigned char* out);
std::string ValueText(double v);
Outcome Convert(double v, bool beyond, double scale, bool clamp, std::int32_t& raw);
[[noreturn]] void FailComponent(const ComponentFault& fault);
bool Stops(Outcome outcome);
bool EncodePair(double vx, double vy, unsigned beyond, double scale, bool clamp, unsigned char* out,
                std::uint64_t& clamped, ComponentFault& fault);
void Stop(const ComponentFault& fault);
void Encode(double vx, double vy, std::uint64_t input, std::uint64_t place, unsigned beyond);
void WriteRecords(const unsigned char* data, std::size_t length);
void DropUncommittedRecords();

// spool.cpp
int WriteAt(const unsigned char* data, std::size_t length, std::uint64_t offset);
void SpoolFailed();
void Extremes(double v);
std::FILE* MakeSpool();
void SpillMemory();
void TruncateSpool(std::uint64_t count);
void EncodeEntryPiece(const SpoolEntry* entries, std::size_t count, double factor, EncodedPiece& piece);
void WritePieces(std::size_t tasks);
void DrainSpool(double factor);
void SpoolRuns(const VelocityRun* runs, std::size_t count);

}  // namespace sink
