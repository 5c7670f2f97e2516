// frames() and read() in the compiled module: FileFrames as a Python object
// whose next() waits for the reader's next frame without the interpreter
// lock, and gives it as numpy arrays over the frame's own buffers.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "python/read.h"

namespace py = pybind11;

// A reading's state, apart from the FileFrames so that it can outlive it
// (Stop). The reader's thread sets Began once its reading holds the readers
// and Over when it has returned; takers read both. Stop sets Stopped, which
// the reader reads as it begins; else it reads nothing the takers write but
// through the handoff (Reader is set after the thread has started: the
// thread never touches it). Sequentially consistent
// atomics: each is a flag read on its own, publishing no other data.
// CannotRead is written before the reader's body returns and read after
// Take saw the end: the handoff's lock orders the two.
struct FileFrames::State {
  std::atomic<bool> Began{false}, Over{false}, Stopped{false};
  std::atomic<unsigned long> Taker{0};
  bool CannotRead = false;
  std::string Path;
  std::unique_ptr<ProducerThread<ReadFrame>> Reader;
};

namespace {

// The readings of every FileFrames alive, for WouldWaitForItself, and the
// readers stopped before they began, joined once they are over. Never
// destroyed: a reader left at the process's exit is ended with it.
std::mutex Open;
auto& Alive = *new std::set<const FileFrames::State*>;
auto& Orphans = *new std::vector<std::unique_ptr<FileFrames::State>>;

void JoinOrphansOver() {
  std::vector<std::unique_ptr<FileFrames::State>> over;
  {
    std::lock_guard<std::mutex> lock(Open);
    for (auto& orphan : Orphans)
      if (orphan->Over.load()) over.push_back(std::move(orphan));
    Orphans.erase(std::remove(Orphans.begin(), Orphans.end(), nullptr), Orphans.end());
  }
  for (auto& state : over) state->Reader->Stop();
}

}  // namespace

FileFrames::FileFrames(std::string path, ReadRequest request, std::size_t ahead) : Reading(std::make_unique<State>()) {
  JoinOrphansOver();
  State* state = Reading.get();
  state->Path = path;
  // The state outlives the thread: it is destroyed only after a join.
  state->Reader = std::make_unique<ProducerThread<ReadFrame>>(
      ahead, [state, path = std::move(path), request = std::move(request)](const ProducerThread<ReadFrame>::Put& put) {
        const std::optional<ReadFailure> failure = ReadFileFrames(path, request, put, [state] {
          state->Began.store(true);
          return !state->Stopped.load();
        });
        // A reading that failed before it began (a file that cannot be
        // opened) has held the readers all the same.
        state->Began.store(true);
        std::string why;
        if (failure) {
          state->CannotRead = failure->CannotRead;
          why = failure->Message.empty() ? std::string("the file could not be read") : failure->Message;
        }
        state->Over.store(true);
        return why;
      });
  std::lock_guard<std::mutex> lock(Open);
  Alive.insert(state);
}

FileFrames::~FileFrames() { Stop(); }

void FileFrames::Stop() {
  if (!Reading) return;
  {
    std::lock_guard<std::mutex> lock(Open);
    Alive.erase(Reading.get());
  }
  Reading->Stopped.store(true);
  Reading->Reader->Close();
  if (Reading->Began.load()) {
    Reading->Reader->Stop();
    Reading.reset();
  } else {
    std::lock_guard<std::mutex> lock(Open);
    Orphans.push_back(std::move(Reading));
  }
  JoinOrphansOver();
}

void FileFrames::TakenBy(unsigned long thread) {
  if (Reading) Reading->Taker.store(thread);
}

std::string FileFrames::WouldWaitForItself(unsigned long thread) const {
  if (!Reading || Reading->Began.load()) return {};
  std::lock_guard<std::mutex> lock(Open);
  for (const State* other : Alive)
    if (other != Reading.get() && other->Began.load() && !other->Over.load() && other->Taker.load() == thread &&
        other->Reader->ProducerWaiting())
      return other->Path;
  return {};
}

FileFrames::Next FileFrames::Take(ReadFrame& frame, ReadFailure& failure, std::chrono::milliseconds patience) {
  if (!Reading) return Next::End;
  std::string why;
  switch (Reading->Reader->Take(frame, why, patience)) {
    case Handoff<ReadFrame>::Taken::Item: return Next::Frame;
    case Handoff<ReadFrame>::Taken::End: return Next::End;
    case Handoff<ReadFrame>::Taken::Waiting: return Next::Waiting;
    case Handoff<ReadFrame>::Taken::Failed: break;
  }
  failure.Message = why;
  failure.CannotRead = Reading->CannotRead;
  return Next::Failed;
}

namespace {

// A vector handed to numpy: the array's base owns it, so the buffer lives
// as long as any view of it.
template <class T>
py::array_t<T> ArrayOf(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
  auto* owned = new std::vector<T>(std::move(values));
  py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  std::vector<py::ssize_t> strides(shape.size());
  py::ssize_t step = sizeof(T);
  for (std::size_t i = shape.size(); i-- > 0;) {
    strides[i] = step;
    step *= shape[i];
  }
  return py::array_t<T>(shape, strides, owned->data(), owner);
}

py::object FrameTuple(ReadFrame&& frame) {
  const auto atoms = static_cast<py::ssize_t>(frame.Velocities.size() / static_cast<std::size_t>(frame.Dimensions));
  py::object velocities = ArrayOf(std::move(frame.Velocities), {atoms, frame.Dimensions});
  py::object codes = py::none(), names = py::none(), masses = py::none();
  if (!frame.TypeCodes.empty() || (atoms == 0 && !frame.TypeNames.empty())) {
    codes = ArrayOf(std::move(frame.TypeCodes), {atoms});
    names = py::cast(frame.TypeNames);
  }
  if (!frame.Masses.empty()) masses = ArrayOf(std::move(frame.Masses), {atoms});
  py::object timestep = frame.Timestep ? py::object(py::int_(*frame.Timestep)) : py::none();
  py::object time = frame.Time ? py::object(py::float_(*frame.Time)) : py::none();
  py::object units = frame.Units.empty() ? py::none() : py::object(py::str(frame.Units));
  return py::make_tuple(velocities, timestep, time, codes, names, masses, units, frame.Number);
}

}  // namespace

void BindFileFrames(py::module_& m) {
  py::class_<FileFrames>(m, "FileFrames")
      .def(py::init([](std::string path, const py::dict& options, std::size_t ahead) {
             ReadRequest request;
             const auto text = [&](const char* key, std::string& to) {
               if (options.contains(key)) to = options[key].cast<std::string>();
             };
             text("format", request.Format);
             text("column_x", request.ColumnX);
             text("column_y", request.ColumnY);
             text("array", request.ArrayName);
             text("units", request.Units);
             if (options.contains("types")) request.Types = options["types"].cast<std::vector<std::string>>();
             if (options.contains("masses"))
               request.Masses = options["masses"].cast<std::vector<std::pair<std::string, double>>>();
             if (options.contains("reference_mass")) request.ReferenceMass = options["reference_mass"].cast<double>();
             if (options.contains("mass_weighted")) request.MassWeighted = options["mass_weighted"].cast<bool>();
             if (options.contains("species")) request.Species = options["species"].cast<bool>();
             return std::make_unique<FileFrames>(std::move(path), std::move(request), ahead);
           }),
           py::arg("path"), py::arg("options"), py::arg("ahead"))
      // The next frame as a tuple, None at the end. The wait is without the
      // interpreter lock, in pieces, so that a signal (Ctrl-C) raises here.
      .def("next",
           [](FileFrames& frames) -> py::object {
             ReadFrame frame;
             ReadFailure failure;
             const unsigned long thread = PyThread_get_thread_ident();
             frames.TakenBy(thread);
             for (;;) {
               FileFrames::Next next;
               {
                 py::gil_scoped_release unlocked;
                 next = frames.Take(frame, failure, std::chrono::milliseconds(100));
               }
               switch (next) {
                 case FileFrames::Next::Frame: return FrameTuple(std::move(frame));
                 case FileFrames::Next::End: return py::none();
                 case FileFrames::Next::Failed:
                   PyErr_SetString(failure.CannotRead ? PyExc_OSError : PyExc_ValueError, failure.Message.c_str());
                   throw py::error_already_set();
                 case FileFrames::Next::Waiting: {
                   if (PyErr_CheckSignals() != 0) throw py::error_already_set();
                   const std::string other = frames.WouldWaitForItself(thread);
                   if (!other.empty())
                     throw std::runtime_error(
                         "this file's frames wait for the reading of " + other +
                         ", whose next frames this thread has not taken: the readers read one file at a time; "
                         "take that file's frames or close it first, or read one of the two whole (list(frames(...)))");
                   break;
                 }
               }
             }
           })
      .def("close",
           [](FileFrames& frames) {
             py::gil_scoped_release unlocked;
             frames.Stop();
           });
}
