/*
 * Renders one frame's equipartition results as trailing CSV fields and as JSON members, with the
 * same columns and keys whatever the frame gave, so that rows stay aligned.
 */
#include "velrelax/shares.h"

#include <cmath>

namespace {

// The JSON library's dump gives digits that read back to the same double; it would write "null"
// for a NaN, hence the finite check on temperatures in SharesCsv.
std::string Number(double value) { return nlohmann::json(value).dump(); }

nlohmann::ordered_json NumberOrNull(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json TestJson(const std::optional<EqualTemperatureTest>& test) {
  return test ? nlohmann::ordered_json(test->P) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string SharesCsv(const Equipartition& shares) {
  std::string text;
  // The comma comes before the test: temperatures 1.5 and 1.25 without a third or a P give
  // ",1.5,1.25,,".
  for (std::size_t c = 0; c < 3; ++c) {
    text += ",";
    if (c < shares.ComponentTemperature.size() && std::isfinite(shares.ComponentTemperature[c]))
      text += Number(shares.ComponentTemperature[c]);
  }
  text += ",";
  if (shares.P) text += Number(*shares.P);
  return text;
}

void AddSharesJson(const Equipartition& shares, const std::vector<SpeciesSums>& species,
                   nlohmann::ordered_json& entry) {
  // As the table's columns, and as a list of the components read.
  nlohmann::ordered_json components = nlohmann::ordered_json::array();
  for (std::size_t c = 0; c < 3; ++c) {
    const bool read = c < shares.ComponentTemperature.size();
    // NAN turns into null under the component's key, while the list below leaves an unread
    // component out.
    const double t = read ? shares.ComponentTemperature[c] : NAN;
    entry[c == 0 ? "temperature_x" : c == 1 ? "temperature_y" : "temperature_z"] = NumberOrNull(t);
    if (read) components.push_back(NumberOrNull(t));
  }
  entry["temperature_components"] = components;
  nlohmann::ordered_json bySpecies = nlohmann::ordered_json::array();
  // Sums and temperatures are paired by index, up to the shorter of the two.
  for (std::size_t s = 0; s < species.size() && s < shares.SpeciesTemperature.size(); ++s)
    bySpecies.push_back({{"type", species[s].Type},
                         {"mass", species[s].Mass > 0 ? nlohmann::ordered_json(species[s].Mass) : nullptr},
                         {"atoms", species[s].Atoms},
                         {"temperature", NumberOrNull(shares.SpeciesTemperature[s])}});
  entry["temperature_species"] = bySpecies;
  entry["equipartition_components_p"] = TestJson(shares.Components);
  entry["equipartition_species_p"] = TestJson(shares.Species);
  entry["equipartition_p"] = shares.P ? nlohmann::ordered_json(*shares.P) : nlohmann::ordered_json(nullptr);
}
