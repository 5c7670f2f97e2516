// The compiled part of the velhist package: velocities from numpy judged as
// velhist judges velconv's file of them (verdict.h), and the speed figure.
// Every call holds the interpreter lock: the figure's loading and its output
// file are the process's one state, and the calls are short.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

#include "python/relax.h"
#include "python/verdict.h"
#include "velconv/moments.h"
#include "runtime/module.h"

namespace py = pybind11;

void BindFileFrames(py::module_& m);  // frames_module.cpp

namespace {

// (N, 2) or (N, 3), any strides; the third column is read for equipartition alone.
VelocityView ViewOf(const py::array_t<double>& velocities) {
  if (velocities.ndim() != 2 || (velocities.shape(1) != 2 && velocities.shape(1) != 3))
    throw py::value_error("velocities must have the shape (N, 2) or (N, 3)");
  // __init__.py copies a view whose steps are no whole doubles.
  const auto whole = [](py::ssize_t stride) { return stride % static_cast<py::ssize_t>(sizeof(double)) == 0; };
  if (!whole(velocities.strides(0)) || !whole(velocities.strides(1)) ||
      reinterpret_cast<std::uintptr_t>(velocities.data()) % alignof(double) != 0)
    throw py::value_error("velocities must be aligned doubles");
  VelocityView view;
  view.Data = velocities.data();
  view.Count = static_cast<std::size_t>(velocities.shape(0));
  view.RowStride = velocities.strides(0) / static_cast<py::ssize_t>(sizeof(double));
  view.ColumnStride = velocities.strides(1) / static_cast<py::ssize_t>(sizeof(double));
  view.Columns = static_cast<std::size_t>(velocities.shape(1));
  return view;
}

Judged Judge(const py::array_t<double>& velocities, double scale, const std::vector<double>& masses,
             double referenceMass) {
  Judged judged;
  std::string why;
  if (!JudgeVelocities(ViewOf(velocities), scale, masses, referenceMass, judged, why)) throw py::value_error(why);
  return judged;
}

// The JSON's values as Python's: the doubles as they are, never through text,
// whose parsing would follow the host's rounding mode.
py::object ToPython(const nlohmann::ordered_json& json) {
  switch (json.type()) {
    case nlohmann::ordered_json::value_t::null: return py::none();
    case nlohmann::ordered_json::value_t::boolean: return py::bool_(json.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer: return py::int_(json.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned: return py::int_(json.get<std::uint64_t>());
    case nlohmann::ordered_json::value_t::number_float: return py::float_(json.get<double>());
    case nlohmann::ordered_json::value_t::string: return py::str(json.get<std::string>());
    case nlohmann::ordered_json::value_t::array: {
      py::list list;
      for (const auto& item : json) list.append(ToPython(item));
      return list;
    }
    case nlohmann::ordered_json::value_t::object: {
      py::dict dict;
      for (const auto& [key, value] : json.items()) dict[py::str(key)] = ToPython(value);
      return dict;
    }
    default: throw py::value_error("a summary field of no JSON type");
  }
}

// velrelax's JSON text as Python's values; its doubles are written to be
// read back exactly, and read here under the defaults' rounding.
py::object JsonToPython(const std::string& text) {
  nlohmann::ordered_json json;
  {
    DefaultArithmetic defaults;
    json = nlohmann::ordered_json::parse(text);
  }
  return ToPython(json);
}

[[noreturn]] void Raise(const std::string& why) {
  PyErr_SetString(why.rfind("cannot write ", 0) == 0 ? PyExc_OSError : PyExc_ValueError, why.c_str());
  throw py::error_already_set();
}

}  // namespace

PYBIND11_MODULE(_velhist, m) {
  m.doc() = "velhist's verdict and figure on velocities held in memory";
  // The array is taken as float64 (converted where it is not), strides as
  // they are. Returns velhist's JSON as a dict and what its figure needs, as
  // a tuple that pickles.
  m.def(
      "judge",
      [](const py::array_t<double>& velocities, double scale, const std::vector<double>& masses,
         double referenceMass) {
        const Judged judged = Judge(velocities, scale, masses, referenceMass);
        const FigureStatistics f = FigureStatisticsOf(judged);
        py::array_t<std::int64_t> counts(static_cast<py::ssize_t>(f.Counts.size()));
        std::copy(f.Counts.begin(), f.Counts.end(), counts.mutable_data());
        const py::object shares = f.EquipartitionP ? py::object(py::float_(*f.EquipartitionP)) : py::object(py::none());
        return py::make_tuple(ToPython(judged.Json), py::make_tuple(counts, f.Samples, f.Vrms, f.SpeedRange, f.BinCount,
                                                          f.Scale, f.KsDistance, f.KsP, f.ChiSquareP,
                                                          f.ChiSquareDof, shares));
      },
      py::arg("velocities"), py::arg("scale"), py::arg("masses"), py::arg("reference_mass"));
  m.def(
      "write_figure",
      [](const py::tuple& figure, const std::string& path, double width, double height) {
        if (figure.size() != 10 && figure.size() != 11) throw py::value_error("no verdict to draw");
        FigureStatistics f;
        f.Counts = figure[0].cast<std::vector<std::int64_t>>();
        f.Samples = figure[1].cast<std::int64_t>();
        f.Vrms = figure[2].cast<double>();
        f.SpeedRange = figure[3].cast<double>();
        f.BinCount = figure[4].cast<std::int16_t>();
        f.Scale = figure[5].cast<double>();
        f.KsDistance = figure[6].cast<double>();
        f.KsP = figure[7].cast<double>();
        f.ChiSquareP = figure[8].cast<double>();
        f.ChiSquareDof = figure[9].cast<std::int32_t>();
        // A verdict pickled before equipartition was judged has ten fields.
        if (figure.size() == 11 && !figure[10].is_none()) f.EquipartitionP = figure[10].cast<double>();
        std::string why;
        if (!WriteSpeedFigure(f, path, width, height, why)) {
          // What the system refused is an OSError, as Python's own file calls raise.
          PyErr_SetString(why.rfind("cannot write ", 0) == 0 ? PyExc_OSError : PyExc_ValueError, why.c_str());
          throw py::error_already_set();
        }
      },
      py::arg("figure"), py::arg("path"), py::arg("width"), py::arg("height"));
  BindFileFrames(m);
  m.def("set_module_folder", [](const std::string& folder) { SetModuleFolder(folder.c_str()); });

  // velrelax's rows and summary, a frame at a time.
  py::class_<Relaxation>(m, "Relaxation")
      .def(py::init([](double scale, const std::vector<double>& masses, double referenceMass, const std::string& units,
                       double mass, const std::string& dof) {
             RelaxSettings settings;
             settings.Scale = scale;
             settings.Masses = masses;
             settings.ReferenceMass = referenceMass;
             settings.Units = units;
             settings.Mass = mass;
             if (dof == "engine")
               settings.Dof = DegreesOfFreedom::Engine;
             else if (dof != "atoms")
               throw py::value_error("dof must be \"atoms\" or \"engine\", not \"" + dof + "\"");
             auto relaxation = std::make_unique<Relaxation>();
             std::string why;
             if (!relaxation->Configure(settings, why)) throw py::value_error(why);
             return relaxation;
           }),
           py::arg("scale"), py::arg("masses"), py::arg("reference_mass"), py::arg("units"), py::arg("mass"),
           py::arg("dof"))
      .def(
          "add",
          [](Relaxation& relaxation, const py::array_t<double>& velocities, const std::string& timestep,
             const std::string& time, const FrameMoments* moments) {
            std::string why;
            if (!relaxation.Add(ViewOf(velocities), timestep, time, moments, why)) throw py::value_error(why);
          },
          py::arg("velocities"), py::arg("timestep"), py::arg("time"), py::arg("moments") = py::none())
      .def("__len__", &Relaxation::Frames)
      .def("json", [](const Relaxation& relaxation) { return JsonToPython(relaxation.Json()); })
      .def("json_text", &Relaxation::Json)
      .def("line", &Relaxation::Line)
      .def("set_kelvin_mass", &Relaxation::SetKelvinMass)
      .def_property_readonly("kelvin_column", &Relaxation::KelvinColumn);
  // Rows: (frame, timestep, time, n, temperature, ks_distance, ks_p,
  // equilibrium, equipartition_p), NaN for the empty fields.
  m.def(
      "write_relaxation_picture",
      [](const std::vector<std::tuple<std::uint64_t, std::string, std::string, std::int32_t, double, double, double,
                                      bool, double>>& table,
         const std::string& path, double width, double height, const std::string& units, bool logKs) {
        std::vector<TableRow> rows;
        for (const auto& [frame, timestep, time, count, temperature, distance, p, equilibrium, shares] : table)
          rows.push_back({frame, timestep, time, count, temperature, distance, p, equilibrium, shares});
        std::string why;
        if (!WriteTablePicture(rows, path, width, height, units, logKs, why)) Raise(why);
      },
      py::arg("table"), py::arg("path"), py::arg("width"), py::arg("height"), py::arg("units"), py::arg("log_ks"));
}
