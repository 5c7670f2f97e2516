/*
 * One table serves all three functions; its 256 entries cover every 8-bit number, so no index
 * needs a range check.
 */
#include "runtime/interrupts.h"

#include <cassert>

namespace {
InterruptHandler Vectors[256] = {};
}

void SetIntVec(std::uint8_t number, InterruptHandler handler) { Vectors[number] = handler; }

InterruptHandler GetIntVec(std::uint8_t number) { return Vectors[number]; }

void Intr(std::uint8_t number, Registers& registers) {
  assert(Vectors[number] != nullptr && "no service installed at this vector");
  Vectors[number](registers);
}
