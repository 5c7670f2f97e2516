// Software interrupts: a vector table of handlers by interrupt number. A null
// vector means no service is installed there, and Intr must not be called.
#pragma once
#include <cstdint>

struct Registers {
  std::uint16_t AX, BX, CX, DX;
};
using InterruptHandler = void (*)(Registers&);

void SetIntVec(std::uint8_t number, InterruptHandler handler);
InterruptHandler GetIntVec(std::uint8_t number);
/// Calls the handler of number with the registers. The vector must not be null.
void Intr(std::uint8_t number, Registers& registers);
