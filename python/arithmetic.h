// The floating-point state the package's C++ computes in, whatever the
// host's.
#pragma once
#include <cstdint>

/// The caller's floating-point state is the host's: a library built for fast
/// arithmetic may have set flush-to-zero, and the x87 precision may have been
/// lowered. The passes' arithmetic is that of the defaults (round to nearest,
/// 64-bit significands, subnormals kept, every trap masked), set for the
/// scope and put back after it.
class DefaultArithmetic {
 public:
  DefaultArithmetic();
  ~DefaultArithmetic();
  DefaultArithmetic(const DefaultArithmetic&) = delete;
  DefaultArithmetic& operator=(const DefaultArithmetic&) = delete;

 private:
  std::uint16_t x87_;
  std::uint32_t mxcsr_;
};
