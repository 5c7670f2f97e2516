#include "velgen/sample.h"

bool ParseSampler(const std::string& name, Sampler& sampler) {
  for (Sampler s : {Sampler::kMaxwell, Sampler::kUniform, Sampler::kRing}) {
    if (name == SamplerName(s)) {
      sampler = s;
      return true;
    }
  }
  return false;
}

const char* SamplerName(Sampler sampler) {
  switch (sampler) {
    case Sampler::kMaxwell: return "maxwell";
    case Sampler::kUniform: return "uniform";
    case Sampler::kRing: return "ring";
  }
  return "?";
}

void DrawSample(Sampler sampler, double scale, RandomState& random, double& vx, double& vy) {
  switch (sampler) {
    case Sampler::kMaxwell:
      NextGaussianPair(random, vx, vy);
      break;
    case Sampler::kUniform:
      vx = 2.0 * NextUniform(random) - 1.0;
      vy = 2.0 * NextUniform(random) - 1.0;
      break;
    case Sampler::kRing:
      NextDirection(random, vx, vy);
      break;
  }
  vx *= scale;
  vy *= scale;
}

void WriteSamples(Sampler sampler, std::uint64_t records, double scale, std::uint64_t seed,
                  RecordWriter& writer, const ProgressFunction& progress) {
  RandomState random = SeedRandom(seed);
  constexpr std::uint64_t kReportEvery = 1 << 20;
  for (std::uint64_t i = 0; i < records && !writer.Failed(); ++i) {
    if (progress && i % kReportEvery == 0)
      progress(static_cast<double>(i) / static_cast<double>(records));
    double vx = 0.0;
    double vy = 0.0;
    DrawSample(sampler, scale, random, vx, vy);
    writer.Put(vx, vy);
  }
  if (progress) progress(1.0);
}
