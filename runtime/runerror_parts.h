// What the two files of the run-time error stop share (its surface is
// runtime/runerror.h): the stops, the hooks and the signals in runerror.cpp,
// the naming of a stop's place in runerror_place.cpp. Everything here may run
// in a signal handler: no allocation, no stdio, no locks.
#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace runerror {

extern pid_t MainThread;  // set by InitRunTime; 0 before
inline bool OnMainThread() { return gettid() == MainThread; }

// The stop line, built without allocation or stdio so that the trap handler
// can build it too.
struct Line {
  char Text[640];
  std::size_t Length = 0;

  void Add(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length && Length < sizeof Text; ++i) Text[Length++] = text[i];
  }
  void Add(const char* text) { Add(text, std::strlen(text)); }
  void AddDecimal(int value) {
    char digits[12];
    int n = 0;
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) Add("-");
    while (n > 0) Add(&digits[--n], 1);
  }
  void AddHex(std::uintptr_t value) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    Add("0x");
    while (n > 0) Add(&digits[--n], 1);
  }
};

/// The table of loaded modules read again; main thread only.
void ReadModules();
/// The place: its address, then " (module+offset, function)" as far as the
/// table knows them. Off the signal path, on the main thread, a place in a
/// module loaded since the table was read has the table read again.
void AddPlace(Line& line, const void* place, bool fromSignal);

}  // namespace runerror
