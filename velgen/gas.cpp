#include "velgen/gas.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include "velgen/random.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Cell walls, stored in Event::b as -1 - wall.
enum Wall { kRight, kLeft, kTop, kBottom };

double BoxSizeFor(const GasSettings& settings) {
  return std::sqrt(settings.particles * kPi / (4.0 * settings.packing));
}

// The neighbour grid may have this many cells, or this many per disk.
constexpr double kMinCellLimit = 1 << 20;
constexpr double kCellsPerDisk = 64;

std::string FormatCount(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

std::string FormatReal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

int LatticeSide(int particles) {
  int side = 1;
  while (static_cast<long long>(side) * side < particles) ++side;
  return side;
}

}  // namespace

std::string CheckGasSettings(const GasSettings& settings) {
  if (settings.particles < 2 || settings.particles > 10'000'000)
    return "the number of particles must be from 2 to 10000000";
  if (!(settings.packing > 0.0 && settings.packing < 1.0))
    return "the packing fraction must be above 0 and below 1";
  const double box = BoxSizeFor(settings);
  const int side = LatticeSide(settings.particles);
  // Neighbouring lattice sites must be more than a diameter apart.
  if (box / side <= 1.0 + 1e-9) {
    const double highest = settings.particles * kPi / (4.0 * side * side);
    return "the packing fraction is too high for the start lattice of " +
           std::to_string(settings.particles) + " disks (it must be below " +
           std::to_string(highest) + ")";
  }
  // With fewer than three cells a side, a disk would meet the same neighbour
  // cell from both sides and pairs would be missed.
  if (std::floor(box) < 3.0)
    return "too few disks: the box must be at least 3 diameters wide";
  // The neighbour grid has a cell per square diameter of the box; a very thin
  // gas would want more cells than memory holds (or than an int counts).
  const double cells = std::floor(box) * std::floor(box);
  const double most = std::max(kMinCellLimit, kCellsPerDisk * settings.particles);
  if (!(cells <= most)) {
    const double lowest = settings.particles * kPi / (4.0 * std::floor(std::sqrt(most)) * std::floor(std::sqrt(most)));
    return "the packing fraction is too low for " + std::to_string(settings.particles) +
           " disks: the neighbour grid would need " + FormatCount(cells) + " cells, at most " +
           FormatCount(most) + " (the packing must be at least " + FormatReal(lowest) + ")";
  }
  return {};
}

HardDiskGas::HardDiskGas(const GasSettings& settings) {
  assert(CheckGasSettings(settings).empty());
  box_ = BoxSizeFor(settings);
  cells_ = static_cast<int>(std::floor(box_));
  cell_ = box_ / cells_;
  const std::size_t n = static_cast<std::size_t>(settings.particles);
  x_.resize(n);
  y_.resize(n);
  vx_.resize(n);
  vy_.resize(n);
  t_.assign(n, 0.0);
  count_.assign(n, 0);
  cell_x_.resize(n);
  cell_y_.resize(n);
  slot_.resize(n);
  members_.assign(static_cast<std::size_t>(cells_) * cells_, {});
  Place(settings.seed);
  for (int i = 0; i < Particles(); ++i) {
    PredictAll(i, -1);
    PredictCrossing(i);
  }
}

void HardDiskGas::Place(std::uint64_t seed) {
  const int n = Particles();
  const int side = LatticeSide(n);
  const double spacing = box_ / side;
  const std::uint64_t sites = static_cast<std::uint64_t>(side) * side;
  for (int k = 0; k < n; ++k) {
    // Spread the disks evenly over the lattice when it has spare sites.
    const std::uint64_t site = static_cast<std::uint64_t>(k) * sites / n;
    x_[k] = (static_cast<double>(site % side) + 0.5) * spacing;
    y_[k] = (static_cast<double>(site / side) + 0.5) * spacing;
    const int cx = std::min(static_cast<int>(x_[k] / cell_), cells_ - 1);
    const int cy = std::min(static_cast<int>(y_[k] / cell_), cells_ - 1);
    cell_x_[k] = cx;
    cell_y_[k] = cy;
    AddToCell(k, CellOf(cx, cy));
  }

  // Opposite directions go to randomly chosen partners, so that neither the
  // momentum nor the equal speeds are tied to the lattice.
  RandomState random = SeedRandom(seed);
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  for (int k = n - 1; k > 0; --k)
    std::swap(order[k], order[NextBelow(random, static_cast<std::uint64_t>(k) + 1)]);
  int k = 0;
  if (n % 2 == 1) {
    double dx = 0.0;
    double dy = 0.0;
    NextDirection(random, dx, dy);
    const double c = -0.5;
    const double s = std::sqrt(3.0) / 2.0;
    const double ex = c * dx - s * dy;
    const double ey = s * dx + c * dy;
    vx_[order[0]] = dx;
    vy_[order[0]] = dy;
    vx_[order[1]] = ex;
    vy_[order[1]] = ey;
    // The third closes the triangle, so the three add up to zero.
    vx_[order[2]] = -(dx + ex);
    vy_[order[2]] = -(dy + ey);
    k = 3;
  }
  for (; k < n; k += 2) {
    double dx = 0.0;
    double dy = 0.0;
    NextDirection(random, dx, dy);
    vx_[order[k]] = dx;
    vy_[order[k]] = dy;
    vx_[order[k + 1]] = -dx;
    vy_[order[k + 1]] = -dy;
  }
}

void HardDiskGas::AddToCell(int i, int cell) {
  std::vector<int>& list = members_[static_cast<std::size_t>(cell)];
  slot_[i] = static_cast<int>(list.size());
  list.push_back(i);
}

void HardDiskGas::RemoveFromCell(int i) {
  std::vector<int>& list = members_[static_cast<std::size_t>(CellOf(cell_x_[i], cell_y_[i]))];
  const int last = list.back();
  list[static_cast<std::size_t>(slot_[i])] = last;
  slot_[last] = slot_[i];
  list.pop_back();
}

void HardDiskGas::Advance(int i) {
  const double dt = now_ - t_[i];
  x_[i] += vx_[i] * dt;
  y_[i] += vy_[i] * dt;
  t_[i] = now_;
}

void HardDiskGas::Push(const Event& event) {
  queue_.push_back(event);
  std::push_heap(queue_.begin(), queue_.end(), std::greater<Event>());
}

bool HardDiskGas::IsCurrent(const Event& event) const {
  if (event.count_a != count_[event.a]) return false;
  return event.b < 0 || event.count_b == count_[event.b];
}

void HardDiskGas::Compact() {
  if (queue_.size() < 64 * vx_.size() + 4096) return;
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                              [this](const Event& e) { return !IsCurrent(e); }),
               queue_.end());
  std::make_heap(queue_.begin(), queue_.end(), std::greater<Event>());
}

void HardDiskGas::PredictCrossing(int i) {
  double dt = kInfinity;
  int wall = kRight;
  if (vx_[i] > 0.0) {
    dt = ((cell_x_[i] + 1) * cell_ - x_[i]) / vx_[i];
  } else if (vx_[i] < 0.0) {
    dt = (cell_x_[i] * cell_ - x_[i]) / vx_[i];
    wall = kLeft;
  }
  if (vy_[i] > 0.0) {
    const double ty = ((cell_y_[i] + 1) * cell_ - y_[i]) / vy_[i];
    if (ty < dt) {
      dt = ty;
      wall = kTop;
    }
  } else if (vy_[i] < 0.0) {
    const double ty = (cell_y_[i] * cell_ - y_[i]) / vy_[i];
    if (ty < dt) {
      dt = ty;
      wall = kBottom;
    }
  }
  if (dt == kInfinity) return;  // at rest
  // A disk placed a rounding error beyond its wall crosses at once.
  dt = std::max(dt, 0.0);
  Push({t_[i] + dt, i, -1 - wall, count_[i], 0});
}

void HardDiskGas::PredictWith(int i, int dx, int dy, int skip) {
  int cx = cell_x_[i] + dx;
  int cy = cell_y_[i] + dy;
  // A neighbour cell across the box edge holds disks whose image lies beyond it.
  double shift_x = 0.0;
  double shift_y = 0.0;
  if (cx < 0) {
    cx += cells_;
    shift_x = -box_;
  } else if (cx >= cells_) {
    cx -= cells_;
    shift_x = box_;
  }
  if (cy < 0) {
    cy += cells_;
    shift_y = -box_;
  } else if (cy >= cells_) {
    cy -= cells_;
    shift_y = box_;
  }
  for (int j : members_[static_cast<std::size_t>(CellOf(cx, cy))])
    if (j != i && j != skip) PredictPair(i, j, shift_x, shift_y);
}

void HardDiskGas::PredictAll(int i, int skip) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) PredictWith(i, dx, dy, skip);
}

void HardDiskGas::PredictPair(int i, int j, double shift_x, double shift_y) {
  Advance(i);
  Advance(j);
  const double rx = x_[j] + shift_x - x_[i];
  const double ry = y_[j] + shift_y - y_[i];
  const double ux = vx_[j] - vx_[i];
  const double uy = vy_[j] - vy_[i];
  const double b = rx * ux + ry * uy;
  if (b >= 0.0) return;  // moving apart
  const double u2 = ux * ux + uy * uy;
  const double c = rx * rx + ry * ry - 1.0;
  const double d = b * b - u2 * c;
  if (d < 0.0) return;  // passing by
  // The smaller root, in the form that does not cancel when c is small.
  const double dt = std::max(c / (-b + std::sqrt(d)), 0.0);
  Push({now_ + dt, i, j, count_[i], count_[j]});
}

bool HardDiskGas::Step(double limit) {
  while (!queue_.empty() && !IsCurrent(queue_.front())) {
    std::pop_heap(queue_.begin(), queue_.end(), std::greater<Event>());
    queue_.pop_back();
  }
  if (queue_.empty() || queue_.front().time > limit) return false;
  const Event event = queue_.front();
  std::pop_heap(queue_.begin(), queue_.end(), std::greater<Event>());
  queue_.pop_back();
  now_ = event.time;
  if (event.b >= 0)
    Collide(event.a, event.b);
  else
    Cross(event.a, -1 - event.b);
  Compact();
  return true;
}

void HardDiskGas::Collide(int i, int j) {
  Advance(i);
  Advance(j);
  double rx = x_[j] - x_[i];
  double ry = y_[j] - y_[i];
  // In contact the two are one diameter apart, far less than half the box.
  if (rx > 0.5 * box_) rx -= box_;
  if (rx < -0.5 * box_) rx += box_;
  if (ry > 0.5 * box_) ry -= box_;
  if (ry < -0.5 * box_) ry += box_;
  const double ux = vx_[j] - vx_[i];
  const double uy = vy_[j] - vy_[i];
  // Equal masses exchange the velocity components along the line of centres.
  const double f = (rx * ux + ry * uy) / (rx * rx + ry * ry);
  vx_[i] += f * rx;
  vy_[i] += f * ry;
  vx_[j] -= f * rx;
  vy_[j] -= f * ry;
  ++count_[i];
  ++count_[j];
  ++collisions_;
  // The partner is left out: the pair now separates, and rounding must not
  // let it meet itself again at once.
  PredictAll(i, j);
  PredictAll(j, i);
  PredictCrossing(i);
  PredictCrossing(j);
}

void HardDiskGas::Cross(int i, int wall) {
  Advance(i);
  RemoveFromCell(i);
  int dx = 0;
  int dy = 0;
  switch (wall) {
    case kRight: dx = 1; break;
    case kLeft: dx = -1; break;
    case kTop: dy = 1; break;
    default: dy = -1; break;
  }
  int cx = cell_x_[i] + dx;
  int cy = cell_y_[i] + dy;
  if (cx == cells_) {
    cx = 0;
    x_[i] -= box_;
  } else if (cx < 0) {
    cx = cells_ - 1;
    x_[i] += box_;
  }
  if (cy == cells_) {
    cy = 0;
    y_[i] -= box_;
  } else if (cy < 0) {
    cy = cells_ - 1;
    y_[i] += box_;
  }
  cell_x_[i] = cx;
  cell_y_[i] = cy;
  AddToCell(i, CellOf(cx, cy));
  // Only the row or column of cells ahead is new to this disk.
  for (int k = -1; k <= 1; ++k) {
    if (dx != 0)
      PredictWith(i, dx, k, -1);
    else
      PredictWith(i, k, dy, -1);
  }
  PredictCrossing(i);
}

void HardDiskGas::RunCollisions(std::uint64_t collisions, const ProgressFunction& progress) {
  const std::uint64_t start = collisions_;
  const std::uint64_t target = collisions_ + collisions;
  const std::uint64_t report_every = std::max<std::uint64_t>(collisions / 200, 1);
  while (collisions_ < target) {
    if (!Step(kInfinity)) break;  // nothing moves
    if (progress && (collisions_ - start) % report_every == 0)
      progress(static_cast<double>(collisions_ - start) / static_cast<double>(collisions));
  }
}

void HardDiskGas::RunFor(double duration, const ProgressFunction& progress) {
  const double start = now_;
  const double end = now_ + duration;
  std::uint64_t steps = 0;
  while (Step(end)) {
    if (progress && ++steps % 4096 == 0) progress((now_ - start) / duration);
  }
  now_ = end;
}

long double HardDiskGas::KineticEnergy() const {
  long double sum = 0.0L;
  for (std::size_t i = 0; i < vx_.size(); ++i)
    sum += 0.5L * (static_cast<long double>(vx_[i]) * vx_[i] +
                   static_cast<long double>(vy_[i]) * vy_[i]);
  return sum;
}

void HardDiskGas::Momentum(long double& px, long double& py) const {
  px = 0.0L;
  py = 0.0L;
  for (std::size_t i = 0; i < vx_.size(); ++i) {
    px += vx_[i];
    py += vy_[i];
  }
}

double HardDiskGas::SmallestGap() {
  double smallest = kInfinity;
  for (int i = 0; i < Particles(); ++i) Advance(i);
  for (int i = 0; i < Particles(); ++i) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        int cx = cell_x_[i] + dx;
        int cy = cell_y_[i] + dy;
        const double sx = cx < 0 ? -box_ : cx >= cells_ ? box_ : 0.0;
        const double sy = cy < 0 ? -box_ : cy >= cells_ ? box_ : 0.0;
        cx = (cx + cells_) % cells_;
        cy = (cy + cells_) % cells_;
        for (int j : members_[static_cast<std::size_t>(CellOf(cx, cy))]) {
          if (j == i) continue;
          const double rx = x_[j] + sx - x_[i];
          const double ry = y_[j] + sy - y_[i];
          smallest = std::min(smallest, std::sqrt(rx * rx + ry * ry) - 1.0);
        }
      }
    }
  }
  return smallest;
}
