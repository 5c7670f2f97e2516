// The sums of each frame's velocities that equipartition is judged from
// (stats/equipartition.h): per species (type and mass) and per component,
// the atoms, sum v and sum v^2, of the velocities as read (before any
// weighting by mass or scaling). Each component is taken as an integer of
// quanta of 2^-32 of the input's unit, so the sums are exact: they do not
// depend on how the atoms were split among the threads, nor on the order
// the parts are added in. A component beyond 2^20 (or not finite) makes the
// frame's sums unusable rather than wrong.
//
// The sink (sink.h) feeds this module and frames it: each frame's sums are
// handed to a record consumer with the frame (RecordConsumer::Moments), and
// those of the frames written are kept for the report and the sidecar.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "stats/equipartition.h"

struct ComponentSums {
  __int128 Linear = 0;  ///< sum q, q = round(v 2^32)
  __int128 Square = 0;  ///< sum q^2
};
struct GroupSums {
  std::uint64_t Atoms = 0;
  ComponentSums Component[3];
  bool Beyond = false;  ///< a component not finite or beyond 2^20
  bool ThirdComponent = false;  ///< a vz that is not 0
};

struct SpeciesMoments {
  std::string Type;  ///< "" where the input names none
  double Mass = 0;   ///< 0 where none is known
  GroupSums Sums;
};
struct FrameMoments {
  std::vector<SpeciesMoments> Species;
  /// The sums of the species (type, mass), made where it is new, in the
  /// order first met; last: where the previous atom went, for the runs of
  /// one type that atoms come in.
  GroupSums& SumsOf(std::string_view type, double mass, std::size_t& last);
  bool Usable() const;  ///< atoms, and no component beyond the sums' range
  int Components() const;  ///< 3 where a vz was not 0, else 2
  /// The centred sums (of m v^2 where the mass is known) for the test.
  std::vector<SpeciesSums> Centred() const;
};

/// from added into into.
void AddSums(GroupSums& into, const GroupSums& from);
/// One velocity into sums (vz 0 where there is none).
void AddVelocity(GroupSums& sums, double vx, double vy, double vz);
/// The sums of count velocities (vz may be null): pure, for a task of its own.
void SumVelocities(const double* vx, const double* vy, const double* vz, std::size_t count, GroupSums& sums);

// From the sink.
void ResetMoments();
/// One atom of the current frame.
void AddAtomMoments(std::string_view type, double mass, double vx, double vy, double vz);
/// Atoms of no type and no mass, summed by SumVelocities.
void AddUntypedMoments(const GroupSums& sums);
/// The current frame is over (a frame of no atoms too). pending: it may yet
/// be dropped (--frame=last), until CommitMoments; otherwise it is kept.
void CloseMomentsFrame(bool pending);
/// The pending frame is kept (the end of an input under --frame=last).
void CommitMoments();
/// The frame closed last, for the consumer.
const FrameMoments& ClosedFrameMoments();

/// What the frames kept say, summed over them (each frame centred on its own).
Equipartition KeptEquipartition(double referenceMass);
/// The kept frames' species, in the order of KeptEquipartition's.
std::vector<SpeciesSums> KeptCentred();
/// The report's lines: the temperature of each component and species and
/// the test of their equality; nothing where the frames kept give no test.
void ReportEquipartition(std::FILE* report, double referenceMass);
/// The sidecar's "equipartition" (null where the frames kept give no test):
/// the temperatures of the components and species, kT/m0 in the input's
/// velocity unit squared, and the p-values of their tests.
nlohmann::ordered_json EquipartitionJson(double referenceMass);
