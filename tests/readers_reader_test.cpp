// The readers as a library: what a consumer gets from readers::Read over the
// engines' own files (tests/fixtures, each made by its engine), and that a
// fault comes back as an error, not an exit, leaving the process able to
// read again.
#include "readers/reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string Fixtures = std::string(VELHIST_SOURCE_DIR) + "/tests/fixtures/";

// One shape for what all four Put calls deliver. Those without a species leave Type empty, Mass 0
// and Source None.
struct Atom {
  double Vx, Vy, Vz;
  bool HasZ;
  std::string Type;
  double Mass;
  readers::MassSource Source;
};

struct Frame {
  std::string Time, Timestep;
  std::vector<Atom> Atoms;
};

// Keeps everything the reader hands over, every frame.
struct Recorder : readers::FrameSink {
  std::vector<readers::InputInfo> Inputs;
  std::vector<Frame> Frames;
  std::vector<std::string> UnitStyles, Aliases, Reports, Warnings;
  // The time arrives before the frame it belongs to, so it waits here until BeginFrame makes the
  // Frame.
  std::string PendingTime;
  int Ends = 0;

  void BeginInput(const readers::InputInfo& input) override { Inputs.push_back(input); }
  void EndInput() override { ++Ends; }
  void FrameTime(std::string_view text) override { PendingTime = text; }
  bool BeginFrame() override {
    Frames.push_back({PendingTime, "", {}});
    // Without this a frame that has no time of its own would be recorded with the time of the one
    // before.
    PendingTime.clear();
    return true;
  }
  // Unlike the time, the timestep goes straight into the newest frame. This call and the Put calls
  // below need a BeginFrame before them, since back() on an empty vector is undefined.
  void FrameTimestep(std::string_view text) override { Frames.back().Timestep = text; }
  void Units(std::string_view style) override { UnitStyles.emplace_back(style); }
  void TypeAlias(std::string_view number, std::string_view name) override {
    Aliases.push_back(std::string(number) + "=" + std::string(name));
  }
  void PutVelocity(double vx, double vy, double vz, bool hasZ, std::uint64_t, unsigned) override {
    Frames.back().Atoms.push_back({vx, vy, vz, hasZ, "", 0, readers::MassSource::None});
  }
  void PutAtom(double vx, double vy, double vz, bool hasZ, std::uint64_t, std::string_view type, double mass,
               readers::MassSource source, unsigned) override {
    Frames.back().Atoms.push_back({vx, vy, vz, hasZ, std::string(type), mass, source});
  }
  // Runs carry only vx and vy, so their atoms are recorded with HasZ false and a Vz of 0 as
  // filler. They are laid out run after run, keeping the order given.
  void PutVelocityRuns(const readers::VelocityRun* runs, std::size_t count) override {
    for (std::size_t r = 0; r < count; ++r)
      for (std::size_t i = 0; i < runs[r].Count; ++i)
        Frames.back().Atoms.push_back({runs[r].Vx[i], runs[r].Vy[i], 0, false, "", 0, readers::MassSource::None});
  }
  // A null vz means that the rows have two components; it is tested for each atom before it is
  // indexed.
  void PutVelocityRows(const double* vx, const double* vy, const double* vz, std::size_t count,
                       std::uint64_t) override {
    for (std::size_t i = 0; i < count; ++i)
      Frames.back().Atoms.push_back(
          {vx[i], vy[i], vz != nullptr ? vz[i] : 0, vz != nullptr, "", 0, readers::MassSource::None});
  }
  // The views are copied into strings here, so the record does not depend on the reader's buffers
  // after the call.
  void Report(std::string_view line) override { Reports.emplace_back(line); }
  void Warn(std::string_view line) override { Warnings.emplace_back(line); }

  std::vector<Atom> AllAtoms() const {
    std::vector<Atom> all;
    for (const Frame& frame : Frames) all.insert(all.end(), frame.Atoms.begin(), frame.Atoms.end());
    return all;
  }
};

// Splits a file into words by whitespace, one row per line; a blank line gives an empty row. A
// file that cannot be opened gives no rows, which the comparison of atom counts then shows for the
// expected velocities.
std::vector<std::vector<std::string>> Rows(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string word; words >> word;) row.push_back(word);
    rows.push_back(row);
  }
  return rows;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file of the test's own in $TMPDIR, removed with it.
struct TempFile {
  std::string Path;
  explicit TempFile(const std::string& text) {
    const char* tmp = std::getenv("TMPDIR");
    // mkstemp writes the name it chose over the Xs, so pattern has to be a writable string, and
    // Path is set from it only afterwards. An empty TMPDIR counts as unset.
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/readers_test.XXXXXX";
    const int fd = mkstemp(pattern.data());
    // EXPECT, because the ASSERT macros return from the function on failure and googletest does
    // not allow them in a constructor.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    Path = pattern;
  }
  ~TempFile() { unlink(Path.c_str()); }
};

TEST(Read, HandsOverTheFilesOwnValuesTypesAndMasses) {
  struct Case {
    const char* File;
    const char* Format;         // the keyword the reader gives the input
    const char* Expected;       // vx vy per atom, every frame
    const char* Species;        // type mass per atom; "" where none is read
    readers::MassSource Source;  // of every atom with a species
    bool HasZ;
    std::size_t Frames;
  } cases[] = {
      {"lammps/mix2d.data", "lammps-data", "lammps/mix2d.expected", "lammps/mix2d.species",
       readers::MassSource::File, true, 1},
      {"hoomd/gas.gsd", "gsd", "hoomd/gas.gsd.expected", "hoomd/gas.gsd.species", readers::MassSource::File, true, 3},
      {"ase/masses.extxyz", "xyz", "ase/masses.extxyz.expected", "ase/masses.extxyz.species",
       readers::MassSource::File, true, 1},
      {"lammps/mix2d.dump.zst", "lammps", "lammps/mix2d.expected", "", readers::MassSource::None, false, 1},
      {"gromacs/md.trr", "trr", "gromacs/md.trr.expected", "", readers::MassSource::None, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    Recorder sink;
    readers::Options options;
    // This brings types and masses to the sink but leaves the velocities as they are in the file:
    // mix2d.expected serves both the data file read with it and the dump read without.
    if (c.Species[0] != '\0') options.MassWeighted = true;  // the species asked for
    const auto error = readers::Read(Fixtures + c.File, options, sink);
    ASSERT_FALSE(error) << error->Message;
    ASSERT_EQ(sink.Inputs.size(), 1u);
    EXPECT_EQ(sink.Inputs[0].Format, c.Format);
    EXPECT_EQ(sink.Ends, 1);
    EXPECT_EQ(sink.Frames.size(), c.Frames);
    const std::vector<Atom> atoms = sink.AllAtoms();
    // One line per atom, with the frames following each other as in AllAtoms, so the same index i
    // serves both. The ASSERT on the sizes keeps the loop from reading past the end of expected.
    const auto expected = Rows(Fixtures + c.Expected);
    ASSERT_EQ(atoms.size(), expected.size());
    const auto species = c.Species[0] != '\0' ? Rows(Fixtures + c.Species) : decltype(expected){};
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_DOUBLE_EQ(atoms[i].Vx, std::strtod(expected[i][0].c_str(), nullptr));
      EXPECT_DOUBLE_EQ(atoms[i].Vy, std::strtod(expected[i][1].c_str(), nullptr));
      if (c.HasZ != atoms[i].HasZ) ADD_FAILURE() << "hasZ " << atoms[i].HasZ;
      // Cases without a species file stop here, so the Source in their table row is not compared.
      if (species.empty()) continue;
      EXPECT_EQ(atoms[i].Type, species[i][0]);
      EXPECT_DOUBLE_EQ(atoms[i].Mass, std::strtod(species[i][1].c_str(), nullptr));
      EXPECT_EQ(atoms[i].Source, c.Source);
    }
  }
}

TEST(Read, GivesEachFramesTimeAndTimestepAndTheUnitStyle) {
  Recorder sink;
  ASSERT_FALSE(readers::Read(Fixtures + "lammps/real.dump", {}, sink));
  ASSERT_EQ(sink.Frames.size(), 3u);
  // Time, then timestep. In the later frames they differ by a factor of two (100 and 50, 200 and
  // 100), so a mix-up of the two would show.
  const char* const expected[][2] = {{"0", "0"}, {"100", "50"}, {"200", "100"}};
  for (std::size_t f = 0; f < 3; ++f) {
    EXPECT_EQ(sink.Frames[f].Time, expected[f][0]);
    EXPECT_EQ(sink.Frames[f].Timestep, expected[f][1]);
  }
  // front() needs at least one element, hence ASSERT rather than EXPECT.
  ASSERT_FALSE(sink.UnitStyles.empty());
  EXPECT_EQ(sink.UnitStyles.front(), "real");

  // Units given over the file's: the sink hears only those.
  Recorder over;
  readers::Options options;
  options.Units = "metal";
  ASSERT_FALSE(readers::Read(Fixtures + "lammps/real.dump", options, over));
  EXPECT_EQ(over.UnitStyles, std::vector<std::string>{"metal"});
}

TEST(Read, ADamagedFileIsAnErrorAndTheNextReadingIsWhole) {
  // The data file cut in its Velocities section, inside an atom's line.
  const std::string whole = ReadText(Fixtures + "lammps/mix2d.data");
  const std::size_t velocities = whole.find("\nVelocities");
  ASSERT_NE(velocities, std::string::npos);
  // The 40 bytes lead past the heading. From the next line break on, ten bytes are kept: the break
  // itself and nine characters of the atom's line after it.
  const std::size_t cut = whole.find('\n', velocities + 40) + 10;
  TempFile damaged(whole.substr(0, cut));

  Recorder first;
  const auto error = readers::Read(damaged.Path, {}, first);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Code, readers::ExitMalformed);
  // The message has to begin with the path of the file at fault and a colon; the text after that
  // is not fixed here.
  EXPECT_EQ(error->Message.substr(0, damaged.Path.size() + 1), damaged.Path + ":") << error->Message;

  Recorder second;
  ASSERT_FALSE(readers::Read(Fixtures + "lammps/mix2d.data", {}, second));
  ASSERT_EQ(second.Frames.size(), 1u);
  EXPECT_EQ(second.Frames[0].Atoms.size(), 200u);
  EXPECT_EQ(second.Inputs[0].Path, Fixtures + "lammps/mix2d.data");
}

TEST(Read, ErrorsCarryTheProgramsCodesAndMessages) {
  // An empty Message means that only the code is checked.
  struct Case {
    std::string Path;
    readers::Options Options;
    int Code;
    std::string Message;
  } cases[] = {
      {"/nonexistent/none.dump", {}, readers::ExitCannotRead,
       "cannot open /nonexistent/none.dump: No such file or directory"},
      {Fixtures + "lammps/real.dump", [] {
         // The file itself is readable, as the last reading of this test shows, so the error can
         // only come from the option. ArrayName is reported to the user as --columns.
         readers::Options o;
         o.ArrayName = "vel";
         return o;
       }(),
       readers::ExitUsage, "bad value in --columns=vel (try --help)"},
      {Fixtures + "gromacs/md.xtc", {}, readers::ExitNoVelocity, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    Recorder sink;
    const auto error = readers::Read(c.Path, c.Options, sink);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, c.Code);
    if (!c.Message.empty()) {
      EXPECT_EQ(error->Message, c.Message);
    }
  }
  // The options of one reading are not the next one's.
  Recorder after;
  EXPECT_FALSE(readers::Read(Fixtures + "lammps/real.dump", {}, after));
}

TEST(Read, ASinkStopsTheReadingByThrowingAnError) {
  // The first frame passes to Recorder. At the second, Frames.size() is 1 and the throw comes
  // before the frame is recorded, so one frame remains of the file's three.
  struct Stopper : Recorder {
    bool BeginFrame() override {
      if (Frames.size() == 1) throw readers::Error{readers::ExitCannotWrite, "full"};
      return Recorder::BeginFrame();
    }
  } sink;
  const auto error = readers::Read(Fixtures + "lammps/real.dump", {}, sink);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Code, readers::ExitCannotWrite);
  EXPECT_EQ(error->Message, "full");
  EXPECT_EQ(sink.Frames.size(), 1u);
  // EndInput is not called for a reading that was stopped, so a sink cannot count on it for its
  // clean-up.
  EXPECT_EQ(sink.Ends, 0);
}

// Readings on several threads at once, more than a small machine's cores,
// each get their own file's values whole, whichever formats they read (the
// zstd dump and the trr go through the read-ahead thread, the data file
// through the worker pool).
TEST(Read, ThreadsReadingAtOnceDoNotMix) {
  // Atoms is the total over all frames: the 600 of gas.gsd are spread over three. Ok starts false,
  // so a thread that never got to its work counts as failed.
  struct Job {
    const char* File;
    std::size_t Atoms;
    bool Ok = false;
  } jobs[] = {{"lammps/mix2d.dump.zst", 200}, {"hoomd/gas.gsd", 600}, {"lammps/mix2d.data", 200},
              {"gromacs/md.trr", 192}};
  std::vector<std::thread> threads;
  // job refers to the array element itself, so the lambda's reference stays valid after this loop
  // moves on. jobs outlives the threads because they are joined below.
  for (Job& job : jobs)
    threads.emplace_back([&job] {
      job.Ok = true;
      for (int i = 0; i < 10; ++i) {
        Recorder sink;
        const auto error = readers::Read(Fixtures + job.File, {}, sink);
        // Once false, Ok stays false through the remaining rounds. Each thread writes only its own
        // job, so no lock is needed.
        job.Ok = job.Ok && !error && sink.Inputs.size() == 1 && sink.Inputs[0].Path == Fixtures + job.File &&
                 sink.AllAtoms().size() == job.Atoms;
      }
    });
  // Joining makes the threads' writes to Ok visible here, and a std::thread destroyed while still
  // joinable would end the process.
  for (std::thread& thread : threads) thread.join();
  for (const Job& job : jobs) EXPECT_TRUE(job.Ok) << job.File;
}

}  // namespace
