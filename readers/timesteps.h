// The timesteps of the frames of several inputs, as the readers find them:
// where the first timestep of one input is before the last of the one before,
// a consumer that takes the frames in the order of the inputs should say so
// (--frame=last would not be the latest). The same timestep at the seam of two
// inputs is not out of order: a run continued from a restart writes it at the
// start again. Owned by the consumer, one for all the inputs of a run.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace readers {

class TimestepOrder {
 public:
  /// A new input begins (before its first frame); name as messages show it.
  void InputBegins(std::string_view name);
  /// The timestep of the current frame, as the file gives it: the warning
  /// (without the program's name) the first time the inputs are seen out of
  /// order, else "".
  std::string Frame(std::string_view text);

 private:
  std::string Current_, Previous_;  // the inputs' names as messages show them
  bool HaveLast_ = false, FirstOfInput_ = false, Warned_ = false;
  std::uint64_t Last_ = 0;  // the latest whole-number timestep of the inputs before
  std::uint64_t LastOfCurrent_ = 0;
  bool CurrentHasOne_ = false;
};

}  // namespace readers
