#include "readers/timesteps.h"

#include "readers/bytes.h"
#include "readers/current.h"

void readers::TimestepOrder::InputBegins(std::string_view name) {
  if (CurrentHasOne_) {
    HaveLast_ = true;
    Last_ = LastOfCurrent_;
    Previous_ = Current_;
  }
  Current_ = std::string(name);
  CurrentHasOne_ = false;
  FirstOfInput_ = true;
}

std::string readers::TimestepOrder::Frame(std::string_view text) {
  std::uint64_t step = 0;
  if (!ParseCount(text, step)) return "";
  std::string warning;
  // The same timestep at the seam is a run continued from its restart.
  if (FirstOfInput_ && HaveLast_ && step < Last_ && !Warned_) {
    Warned_ = true;
    warning = current::Printed(
        "%s: its first timestep %llu is before %s's last, %llu: the inputs are not in timestep "
        "order, and their frames are taken in the order given",
        Current_.c_str(), static_cast<unsigned long long>(step), Previous_.c_str(),
        static_cast<unsigned long long>(Last_));
  }
  FirstOfInput_ = false;
  LastOfCurrent_ = step;
  CurrentHasOne_ = true;
  return warning;
}
