"""velhist from Python: the verdict of velhist on velocities held in memory,
its speed figure, and velrelax's judgement of a run frame by frame.

    import numpy as np, velhist
    v = np.random.default_rng(1).normal(size=(10000, 2))
    result = velhist.verdict(v, scale=1000)
    result["equilibrium"], result["ks_p"], result["temperature"]
    velhist.figure(result, "speeds.svg")

The numbers are velhist's own, computed by the same C++: the velocities are
rounded to the 16.16 records velconv would write at the scale, and judged as
velhist judges that file (its --json, with "file" and "source" null since
there is no file). relax() gives velrelax's table (a pandas DataFrame) and
summary of frames held in memory; velhist.lammps judges a LAMMPS run as it
goes and stops it once it has relaxed.
"""

import os as _os

import numpy as _np

from . import _velhist
from .files import Frame, frames, read

__all__ = ["verdict", "figure", "Verdict", "relax", "relaxation_figure", "Relaxation", "relax_many", "read", "frames",
           "Frame"]

# The figure's drawing module lies beside the compiled one.
_velhist.set_module_folder(_os.path.dirname(_os.path.abspath(_velhist.__file__)))


class Verdict(dict):
    """velhist's --json fields, as a dict; it also keeps the histogram and
    the numbers the figure shows, as they were judged, so that figure() draws
    it without judging the velocities again. It pickles."""

    def __init__(self, fields, figure):
        super().__init__(fields)
        self._figure = figure

    @property
    def counts(self):
        """The samples in velhist's bins 0 .. bin_count - 1."""
        return self._figure[0].copy()



def _mass_weighting(masses, reference_mass, each):
    """The masses as a list and m0 (0 for the lightest), checked as velconv's
    --mass-weighted and --reference-mass are."""
    mass_list = []
    if masses is not None:
        mass_array = _np.asarray(masses, dtype=_np.float64)
        if mass_array.ndim != 1:
            raise ValueError("masses must be one number " + each)
        mass_list = mass_array.tolist()
    elif reference_mass is not None:
        raise ValueError("reference_mass needs masses")
    reference = 0.0 if reference_mass is None else float(reference_mass)
    if reference_mass is not None and not reference > 0:
        raise ValueError("reference_mass must be a finite number above 0, not %r" % (reference_mass,))
    return mass_list, reference

def _velocities(velocities):
    array = _np.asarray(velocities, dtype=_np.float64)
    if array.ndim != 2 or array.shape[1] not in (2, 3):
        raise ValueError("velocities must have the shape (N, 2) or (N, 3)")
    # The compiled part steps over whole doubles: a view into packed records
    # (a field of a structured array) is copied first.
    if not array.flags.aligned or any(stride % array.itemsize for stride in array.strides):
        array = _np.array(array, order="C")
    return array


def verdict(velocities, scale=1.0, masses=None, reference_mass=None):
    """velhist's verdict on velocities, as its --json gives it for velconv's
    file of them at this scale.

    velocities: (N, 2) or (N, 3) numbers in the engine's units; of three
    columns vx and vy are judged, as velconv takes them. scale: each
    component becomes round(v * scale * 65536), as velconv's --scale.
    masses: one a velocity, to judge u = v sqrt(m / m0) as velconv's
    --mass-weighted does, m0 reference_mass or else the lightest mass.

    Raises ValueError with the reason where velconv or velhist would stop.
    """
    array = _velocities(velocities)
    mass_list, reference = _mass_weighting(masses, reference_mass, "a velocity")
    fields, figure = _velhist.judge(array, float(scale), mass_list, reference)
    return Verdict(fields, figure)


def figure(velocities_or_result, path, scale=1.0, size=None):
    """velhist's --figure: writes the speed figure to path (.svg, .pdf or
    .png by its extension) of a verdict() result, or of velocities judged at
    scale. size: (width, height), cm for SVG and PDF, pixels for PNG, as
    --figure-size; None for one journal column. Returns the result judged.

    Raises OSError when the file cannot be written.
    """
    if isinstance(velocities_or_result, Verdict):
        result = velocities_or_result
    else:
        result = verdict(velocities_or_result, scale=scale)
    width, height = (0.0, 0.0) if size is None else (float(size[0]), float(size[1]))
    _velhist.write_figure(result._figure, _os.fspath(path), width, height)
    return result


# velrelax's CSV columns, in its order; temperature_kelvin only where the
# units give kelvin.
_TABLE_COLUMNS = ("frame", "timestep", "time", "n", "temperature", "ks_distance", "ks_p", "chi_square_p",
                  "equilibrium")
# After those (and temperature_kelvin): equipartition's, from vz too, and the 3D speeds' test.
_SHARES_COLUMNS = ("temperature_x", "temperature_y", "temperature_z", "equipartition_p", "speed3d_p")


def _timestep_text(timestep):
    if timestep is None:
        return ""
    if isinstance(timestep, (bool, float, _np.floating)) or not isinstance(timestep, (int, _np.integer)):
        raise ValueError("a timestep must be a whole number from 0, not %r" % (timestep,))
    if timestep < 0:
        raise ValueError("a timestep must be a whole number from 0, not %r" % (timestep,))
    return str(int(timestep))


def _time_text(time):
    if time is None:
        return ""
    value = float(time)
    if not _np.isfinite(value):
        raise ValueError("a time must be a finite number, not %r" % (time,))
    # repr is the shortest text that reads back as the same double, as a
    # dump written with enough digits has it.
    return repr(value)


class Relaxation:
    """velrelax's judgement of a run, a frame at a time: add() each frame's
    velocities as they come, table() and summary() at any point are what
    velrelax would give of a dump of the frames so far. The options are
    relax()'s."""

    def __init__(self, scale=1.0, masses=None, reference_mass=None, units=None, mass=None, dof="atoms"):
        mass_list, reference = _mass_weighting(masses, reference_mass, "an atom")
        given = 0.0 if mass is None else float(mass)
        if mass is not None and not given > 0:
            raise ValueError("mass must be a finite number above 0, not %r" % (mass,))
        if units is not None and not isinstance(units, str):
            raise ValueError("units must be a unit style's name or a unit, as nm/ps")
        self.units = units
        self._run = _velhist.Relaxation(float(scale), mass_list, reference, units or "", given, str(dof))

    def add(self, velocities, timestep=None, time=None, moments=None):
        """One frame: (N, 2) or (N, 3) velocities (vx and vy judged), its
        timestep (a whole number) and time, where known. moments: a file's
        frame's sums for equipartition, as frames() reads them (relax() of
        a path passes them); None: the sums of these velocities."""
        self._run.add(_velocities(velocities), _timestep_text(timestep), _time_text(time), moments)

    def __len__(self):
        return len(self._run)

    def result(self):
        """(table, summary): velrelax's CSV table as a DataFrame and the
        fields of its JSON but the frames."""
        import pandas

        fields = self._run.json()
        frames = fields.pop("frames")
        columns = list(_TABLE_COLUMNS) + (["temperature_kelvin"] if self._run.kelvin_column else []) + \
            list(_SHARES_COLUMNS)
        data = {}
        for column in columns:
            values = [frame[column] for frame in frames]
            if column in ("frame", "n"):
                data[column] = _np.array(values, dtype=_np.int64)
            elif column == "equilibrium":
                data[column] = _np.array(values, dtype=bool)
            elif column == "timestep":
                # Whole numbers where every frame has one, else None where a
                # frame has none.
                data[column] = _np.array(values, dtype=_np.int64) if None not in values else \
                    pandas.array(values, dtype="Int64")
            else:
                data[column] = _np.array([_np.nan if v is None else v for v in values], dtype=_np.float64)
        table = pandas.DataFrame(data, columns=columns)
        table.attrs["units"] = self.units
        return table, fields

    def table(self):
        return self.result()[0]

    def summary(self):
        return self.result()[1]

    def line(self):
        """velrelax's summary line, as it writes it on standard error."""
        return self._run.line()


def relax(path_or_frames, scale=1.0, masses=None, reference_mass=None, units=None, mass=None, dof="atoms",
          **reader_options):
    """velrelax's table and summary of a file's frames, or of frames held in
    memory, equal to velrelax's output on that file (or on a dump of those
    frames) at the same scale.

    path_or_frames: a file's path, read as velrelax reads it (frames());
    or an iterable of (N, 2) or (N, 3) velocity arrays, or of (velocities,
    timestep) or (velocities, timestep, time) tuples, read one at a time.
    scale: velrelax's --scale. units: a unit style (lj, real, metal, si,
    cgs, electron, micro, nano, gromacs) for the kelvin column with the mass
    m0, or a unit alone ("nm/ps") for the picture's labels; of a file, its
    own where not given. mass: m0 for the kelvin where the atoms' masses
    are not known. dof: "atoms" (2 a atom) or "engine" (2(N - 1), as
    LAMMPS's compute temp and GROMACS's nrdf with comm-mode linear and no
    constraints).

    Of a file, velconv's options: format, columns, types, mass_weighted,
    masses ({type: mass}) and reference_mass (which mass_weighted needs, as
    velrelax does); m0 for the kelvin is reference_mass with mass_weighted,
    else mass, else the one mass of every atom taken where they have one.
    Of frames in memory, masses is one mass an atom (the same every frame),
    to judge v sqrt(m / m0) with m0 reference_mass or else the lightest.

    Returns (pandas.DataFrame, dict): the CSV table, one row a frame, and
    the summary's fields as velrelax's --json has them. Raises ValueError
    where velrelax would stop (a NaN, a component that does not fit), and
    frames()' errors of a file.
    """
    if isinstance(path_or_frames, (str, bytes, _os.PathLike)):
        return _relax_file(path_or_frames, scale, masses, reference_mass, units, mass, dof, reader_options)
    if reader_options:
        raise TypeError("%s: velconv's options are for a file; these are frames held in memory"
                        % ", ".join(sorted(reader_options)))
    run = Relaxation(scale=scale, masses=masses, reference_mass=reference_mass, units=units, mass=mass, dof=dof)
    for item in path_or_frames:
        if isinstance(item, tuple):
            if len(item) not in (2, 3):
                raise ValueError("a frame is velocities, (velocities, timestep) or (velocities, timestep, time)")
            run.add(*item)
        else:
            run.add(item)
    return run.result()


def _relax_file(path, scale, masses, reference_mass, units, mass, dof, reader_options):
    unknown = sorted(set(reader_options) - {"format", "columns", "types", "mass_weighted"})
    if unknown:
        raise TypeError("unknown option %s" % ", ".join(unknown))
    weighted = bool(reader_options.get("mass_weighted"))
    if weighted and reference_mass is None:
        raise ValueError("mass_weighted needs reference_mass here: the frames are judged as they are read")
    options = dict(reader_options, masses=masses, reference_mass=reference_mass)
    if mass is not None and not float(mass) > 0:
        raise ValueError("mass must be a finite number above 0, not %r" % (mass,))
    run = None
    least = most = None
    for frame in frames(path, **options):
        if run is None:
            # The file's own units where none are given, as velrelax takes
            # them from the first frame.
            run = Relaxation(scale=scale, units=units if units is not None else frame.units, mass=mass, dof=dof)
        # The masses velconv's reading takes: its species' (0 for atoms of
        # no known mass, or where it reads no types), not the frame's, which
        # are read whether velconv would or not.
        species = frame._moments.masses
        if species:
            least = min(species) if least is None else min(least, min(species))
            most = max(species) if most is None else max(most, max(species))
        # velconv's sums, of the velocities before the weighting.
        run.add(frame.velocities, frame.timestep, frame.time, frame._moments)
    if run is None:
        run = Relaxation(scale=scale, units=units, mass=mass, dof=dof)
    # m0 for the kelvin: velrelax's choice, once every atom has been seen.
    if weighted:
        run._run.set_kelvin_mass(float(reference_mass))
    elif mass is None and least is not None and least > 0 and least == most:
        run._run.set_kelvin_mass(least)
    return run.result()


def relaxation_figure(table_or_result, path, size=None, units=None, log_ks=False):
    """velrelax's --png picture of relax()'s table (or of its (table,
    summary)): the KS distance of each frame with the 1 % critical line and
    the equilibration point, the temperature below, against the time where
    every frame has one, else the timestep, else the frame. The point is
    judged over the table's rows. SVG, PDF or PNG by the extension; size as
    velrelax's --figure-size; units for the labels (relax()'s, where None).
    """
    import pandas

    table = table_or_result[0] if isinstance(table_or_result, tuple) else table_or_result
    if units is None:
        units = table.attrs.get("units")
    rows = []
    nan = float("nan")
    shares = table["equipartition_p"] if "equipartition_p" in table else [nan] * len(table)
    for frame, timestep, time, n, temperature, distance, p, equilibrium, share in zip(
            table["frame"], table["timestep"], table["time"], table["n"], table["temperature"],
            table["ks_distance"], table["ks_p"], table["equilibrium"], shares):
        rows.append((int(frame), "" if pandas.isna(timestep) else _timestep_text(int(timestep)),
                     "" if _np.isnan(time) else _time_text(time), int(n), float(temperature), float(distance),
                     float(p), bool(equilibrium), nan if pandas.isna(share) else float(share)))
    width, height = (0.0, 0.0) if size is None else (float(size[0]), float(size[1]))
    _velhist.write_relaxation_picture(rows, _os.fspath(path), width, height, units or "", bool(log_ks))


from .many import relax_many  # noqa: E402  (it calls relax, defined above)
