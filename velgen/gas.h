// A two-dimensional gas of equal hard disks (diameter 1, mass 1) in a periodic
// square box, run event by event: exact pair collision times, elastic
// collisions, a cell grid so that each event looks only at nearby disks, and
// an event queue whose stale entries are recognised by per-disk counters.
//
// Start: the disks sit on a square lattice (no overlaps), every disk has
// speed 1, and the directions come in opposite pairs (one triple at 120
// degrees when the count is odd), so the total momentum is zero while all
// speeds are still equal. The speed distribution then relaxes within a few
// collisions per disk to the two-dimensional Maxwell-Boltzmann form.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "velgen/progress.h"

struct GasSettings {
  int particles = 4000;
  double packing = 0.2;  ///< area fraction covered by the disks
  std::uint64_t seed = 1;
};

/// Empty when the settings can be run, else the reason they cannot.
std::string CheckGasSettings(const GasSettings& settings);

class HardDiskGas {
 public:
  explicit HardDiskGas(const GasSettings& settings);  ///< settings must pass the check

  /// Runs until `collisions` more collisions have happened.
  void RunCollisions(std::uint64_t collisions, const ProgressFunction& progress = {});
  /// Runs for `duration` more time units (a disk of speed 1 crosses its diameter in 1).
  void RunFor(double duration, const ProgressFunction& progress = {});

  int Particles() const { return static_cast<int>(vx_.size()); }
  double BoxSize() const { return box_; }
  double Time() const { return now_; }
  std::uint64_t Collisions() const { return collisions_; }
  double Vx(int i) const { return vx_[i]; }
  double Vy(int i) const { return vy_[i]; }

  long double KineticEnergy() const;
  /// Total momentum, for checks (zero at the start up to rounding).
  void Momentum(long double& px, long double& py) const;
  /// Smallest distance between the rims of any two disks at the current time;
  /// negative means an overlap.
  double SmallestGap();

 private:
  struct Event {
    double time;
    int a;
    int b;  ///< partner disk, or a negative wall code for a cell crossing of a
    std::uint32_t count_a;
    std::uint32_t count_b;
    // Ties are broken by the disks, so that the order of events never depends
    // on how the heap is implemented.
    bool operator>(const Event& other) const {
      if (time != other.time) return time > other.time;
      if (a != other.a) return a > other.a;
      return b > other.b;
    }
  };

  void Place(std::uint64_t seed);
  void Advance(int i);
  int CellOf(int cx, int cy) const { return cy * cells_ + cx; }
  void AddToCell(int i, int cell);
  void RemoveFromCell(int i);
  void PredictCrossing(int i);
  void PredictWith(int i, int dx, int dy, int skip);
  void PredictAll(int i, int skip);
  void PredictPair(int i, int j, double shift_x, double shift_y);
  /// Handles the next valid event; false when its time is after `limit`.
  bool Step(double limit);
  void Push(const Event& event);
  bool IsCurrent(const Event& event) const;
  /// Drops the stale events when they outgrow the live ones by far.
  void Compact();
  void Collide(int i, int j);
  void Cross(int i, int wall);

  double box_ = 0.0;
  int cells_ = 0;       ///< cells per side
  double cell_ = 0.0;   ///< cell side, at least one diameter
  double now_ = 0.0;
  std::uint64_t collisions_ = 0;

  // Disk i was at (x_[i], y_[i]) at time t_[i] and moves with (vx_[i], vy_[i]).
  std::vector<double> x_, y_, vx_, vy_, t_;
  std::vector<std::uint32_t> count_;
  std::vector<int> cell_x_, cell_y_, slot_;
  std::vector<std::vector<int>> members_;
  std::vector<Event> queue_;  ///< a min-heap on time; stale events stay until popped
};
