// frames() and read() in the compiled module: FileFrames as a Python object
// whose next() waits for the reader's next frame without the interpreter
// lock, and gives it as numpy arrays over the frame's own buffers.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/read.h"

namespace py = pybind11;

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
  if (!frame.TypeNames.empty()) {
    codes = ArrayOf(std::move(frame.TypeCodes), {atoms});
    names = py::cast(frame.TypeNames);
  }
  if (!frame.Masses.empty()) masses = ArrayOf(std::move(frame.Masses), {atoms});
  py::object timestep = frame.Timestep ? py::object(py::int_(*frame.Timestep)) : py::none();
  py::object time = frame.Time ? py::object(py::float_(*frame.Time)) : py::none();
  py::object units = frame.Units.empty() ? py::none() : py::object(py::str(frame.Units));
  py::object moments = py::cast(std::move(frame.Moments));
  return py::make_tuple(velocities, timestep, time, codes, names, masses, units, frame.Number, moments);
}

}  // namespace

void BindFileFrames(py::module_& m) {
  // A frame's sums for Relaxation.add, opaque to Python but for the masses
  // of its species (0 where unknown): velconv's masses of the atoms taken.
  py::class_<FrameMoments>(m, "FrameMoments").def_property_readonly("masses", [](const FrameMoments& moments) {
    std::vector<double> masses;
    for (const SpeciesMoments& species : moments.Species) masses.push_back(species.Mass);
    return masses;
  });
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
