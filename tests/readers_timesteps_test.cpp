// The order of the inputs' timesteps: a word the first time an input begins
// before the last timestep of the one before, none at a restart's seam.
#include "readers/timesteps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TimestepOrder, WarnsOnceWhenAnInputBeginsBeforeTheLastOneEnded) {
  struct Case {
    std::vector<std::vector<const char*>> Inputs;  // each input's timesteps in turn
    std::string Warning;                            // all the warnings, joined
  } cases[] = {
      {{{"0", "100", "200"}, {"300", "400"}}, ""},
      {{{"0", "100", "200"}, {"200", "300"}}, ""},  // a restart writes its first step again
      {{{"0", "100", "200"}, {"150", "250"}},
       "b: its first timestep 150 is before a's last, 200: the inputs are not in timestep order, and their frames "
       "are taken in the order given"},
      {{{"500"}, {"100"}, {"50"}},  // said once, for the first out of order
       "b: its first timestep 100 is before a's last, 500: the inputs are not in timestep order, and their frames "
       "are taken in the order given"},
      {{{"200", "100"}, {"150"}}, ""},  // within an input the order is the file's
      {{{"200"}, {}, {"100"}},  // an input without timesteps leaves the last one standing
       "c: its first timestep 100 is before a's last, 200: the inputs are not in timestep order, and their frames "
       "are taken in the order given"},
      {{{"1e3"}, {"5"}}, ""},  // not a whole number: no order to check
  };
  for (const Case& c : cases) {
    readers::TimestepOrder order;
    std::string warnings;
    char name[] = "a";
    for (const auto& input : c.Inputs) {
      order.InputBegins(name);
      for (const char* step : input) warnings += order.Frame(step);
      ++name[0];
    }
    EXPECT_EQ(warnings, c.Warning);
  }
}

}  // namespace
