/*
 * Holds two tables that start zeroed and that InitTables clears again.
 */
#include "probes/tables.h"

#include <cstdint>

namespace {
std::uint16_t Words[3] = {};
std::uint8_t Table[400] = {};
}  // namespace

void InitTables() {
  for (auto& w : Words) w = 0;
  for (auto& b : Table) b = 0;
}
