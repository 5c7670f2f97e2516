/*
 * Clears the pointer state, then stores DetectMouse's answer so that MousePresent can return it
 * without resetting the driver again.
 */
#include "probes/mousestate.h"

#include <cstdint>

#include "probes/probe.h"

namespace {
std::uint8_t PointerChar = 0;
std::uint8_t PointerFlag = 0;
std::uint16_t PointerWords[4] = {};
std::uint8_t PointerTable[404] = {};
bool Present = false;
}  // namespace

void InitMouseState() {
  PointerChar = 32;
  for (auto& w : PointerWords) w = 0;
  for (auto& b : PointerTable) b = 0;
  PointerFlag = 0;
  Present = DetectMouse();
}

bool MousePresent() { return Present; }
