// Equipartition in velrelax's outputs: each frame's temperatures of the
// components and species, and their test, as the table's last columns and
// the JSON's fields (stats/equipartition.h says what is tested).
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "stats/equipartition.h"

/// The row's fields for the table's last columns (temperature_x,
/// temperature_y, temperature_z, equipartition_p), each after a comma;
/// empty where not given.
std::string SharesCsv(const Equipartition& shares);
/// temperature_components (x, y, z), temperature_species ({type, temperature}),
/// equipartition_p and the two tests' own p-values.
void AddSharesJson(const Equipartition& shares, const std::vector<SpeciesSums>& species, nlohmann::ordered_json& entry);
