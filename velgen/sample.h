// Direct samplers: velocity files drawn from a distribution without running
// the gas, for tests and benchmarks. The speed scale is the distribution's
// unit in file units.
#pragma once
#include <cstdint>
#include <string>

#include "velgen/progress.h"
#include "velgen/random.h"
#include "velgen/record.h"

enum class Sampler {
  kMaxwell,  ///< both components normal with standard deviation `scale`
  kUniform,  ///< both components uniform in [-scale, scale)
  kRing,     ///< speed exactly `scale`, direction uniform
};

/// "maxwell", "uniform" or "ring"; false for anything else.
bool ParseSampler(const std::string& name, Sampler& sampler);
const char* SamplerName(Sampler sampler);

/// Draws the velocity of one record.
void DrawSample(Sampler sampler, double scale, RandomState& random, double& vx, double& vy);

/// Writes `records` records drawn from a generator seeded with `seed`.
void WriteSamples(Sampler sampler, std::uint64_t records, double scale, std::uint64_t seed,
                  RecordWriter& writer, const ProgressFunction& progress = {});
