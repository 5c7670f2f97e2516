/*
 * Calls the video and mouse services, each only after its vector proves to have a handler. One
 * DetectMouse call refreshes both answers.
 */
#include "probes/probe.h"

#include <cstdint>

#include "runtime/interrupts.h"

namespace {
constexpr std::uint8_t VideoInterrupt = 0x10, MouseInterrupt = 0x33;
constexpr std::uint16_t ReadVideoMode = 0x0F, ResetMouse = 0;
bool Narrow = false;
}  // namespace

void ProbeTextColumns() {
  if (GetIntVec(VideoInterrupt) == nullptr) return;
  Registers r{};
  // The function number travels in AH, the high byte; an answer of 5003h there means 50h = 80
  // columns.
  r.AX = ReadVideoMode << 8;
  Intr(VideoInterrupt, r);
  const std::uint16_t columns = r.AX >> 8;  // AH
  Narrow = columns <= 40;
}

bool NarrowTextMode() { return Narrow; }

bool DetectMouse() {
  bool present = false;
  if (GetIntVec(MouseInterrupt) != nullptr) {
    Registers r{};
    r.AX = ResetMouse;
    Intr(MouseInterrupt, r);
    present = r.AX != 0;  // an installed driver answers FFFFh
  }
  ProbeTextColumns();
  return present;
}
