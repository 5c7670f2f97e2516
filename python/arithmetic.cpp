/*
 * Swaps the thread's x87 and SSE control state for a scope.
 */
#include "python/arithmetic.h"

DefaultArithmetic::DefaultArithmetic() {
  asm volatile("fnstcw %0" : "=m"(x87_));
  asm volatile("stmxcsr %0" : "=m"(mxcsr_));
  // For example, 0x027F becomes 0x037F.
  std::uint16_t x87 = static_cast<std::uint16_t>((x87_ & ~0x0F00u) | 0x0300u | 0x003Fu);
  std::uint32_t mxcsr = 0x1F80u;
  asm volatile("fldcw %0" : : "m"(x87));
  asm volatile("ldmxcsr %0" : : "m"(mxcsr));
}

DefaultArithmetic::~DefaultArithmetic() {
  // Exception flags still set would trap once fldcw unmasks them.
  asm volatile("fnclex");
  asm volatile("fldcw %0" : : "m"(x87_));
  asm volatile("ldmxcsr %0" : : "m"(mxcsr_));
}
