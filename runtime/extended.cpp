#include "runtime/extended.h"

#include <cmath>

#include "runtime/runerror.h"

namespace {

// x87 control word: bits 0-5 mask invalid, denormal, zero divide, overflow,
// underflow, precision; bits 8-9 precision (11 = 64-bit significand); bits
// 10-11 rounding (00 = nearest); bit 6 is reserved and reads as 1.
constexpr std::uint16_t X87Masks = 0x003F;
constexpr std::uint16_t X87Start = 0x0340 | 0x0002 | 0x0010 | 0x0020;
// MXCSR: bits 0-5 are the flags, 7-12 the masks in the same order, 13-14 the
// rounding (00 = nearest); flush-to-zero and denormals-are-zero stay off.
constexpr std::uint32_t SseFlags = 0x003F;
constexpr std::uint32_t SseMasks = 0x1F80;
constexpr std::uint32_t SseStart = 0x0100 | 0x0800 | 0x1000;

std::uint16_t ReadX87() {
  std::uint16_t cw;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
// Pending flags are cleared first: loading a control word that unmasks a
// flag already set would trap at the next x87 instruction.
void LoadX87(std::uint16_t cw) { asm volatile("fnclex\n\tfldcw %0" : : "m"(cw)); }
std::uint32_t ReadSse() {
  std::uint32_t csr;
  asm volatile("stmxcsr %0" : "=m"(csr));
  return csr;
}
void LoadSse(std::uint32_t csr) { asm volatile("ldmxcsr %0" : : "m"(csr)); }

}  // namespace

void InitFloatingPoint() {
  LoadX87(X87Start);
  LoadSse(SseStart);
}

FpTrapsOff::FpTrapsOff() : x87_(ReadX87()), mxcsr_(ReadSse()) {
  LoadX87(x87_ | X87Masks);
  LoadSse((mxcsr_ | SseMasks) & ~SseFlags);
}

FpTrapsOff::~FpTrapsOff() {
  LoadX87(x87_);
  LoadSse(mxcsr_ & ~SseFlags);
}

// The return address less one lies within the call, so the place names the
// call and the function that made it even when the call is its last instruction.
void ConversionStop(int code) { RunErrorAt(code, static_cast<const char*>(__builtin_return_address(0)) - 1); }

Extended TruncReal(Extended x) { return std::trunc(x); }

Extended FracPart(Extended x) { return x - TruncReal(x); }
