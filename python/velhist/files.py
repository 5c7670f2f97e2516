"""The engines' files read as velconv reads them: read() gives one frame,
frames() every frame, streaming. The file is read on a thread of the
compiled module, a few frames ahead of the caller; a generator closed or
dropped early stops it."""

import collections as _collections
import os as _os

import numpy as _np

from . import _velhist

__all__ = ["Frame", "read", "frames", "READER_OPTIONS"]

# velconv's options, as read() and frames() take them.
READER_OPTIONS = ("format", "columns", "types", "mass_weighted", "masses", "reference_mass", "units")

# Frames read ahead of the caller: the reader parses the next while the
# caller works on this one, and the memory is that of a few frames.
_FRAMES_AHEAD = 2


class Frame:
    """One frame of a file.

    velocities: numpy float64 of shape (N, d), d = 2 or 3 as the file has
    them, in the engine's units (times sqrt(m / m0) with mass_weighted).
    timestep, time: as the file gives them, else None. types: the atoms'
    types (int64 where every type is a number, else str), else None.
    masses: float64, one an atom, where the file or the masses option gives
    them, else None. units: the velocities' units as the file names them
    (a LAMMPS unit style, "nm/ps"), or the units option, else None. number:
    the frame's place in the file, from 1.
    """

    # _moments: the frame's sums as velconv makes them of the file (of the
    # velocities before the weighting), for relax() of a path; None for a
    # frame made otherwise, and not pickled.
    __slots__ = ("velocities", "timestep", "time", "types", "masses", "units", "number", "_moments")

    def __init__(self, velocities, timestep=None, time=None, types=None, masses=None, units=None, number=None):
        self.velocities = velocities
        self.timestep = timestep
        self.time = time
        self.types = types
        self.masses = masses
        self.units = units
        self.number = number
        self._moments = None

    def __len__(self):
        return len(self.velocities)

    def __repr__(self):
        return "Frame(number=%r, timestep=%r, atoms=%d, d=%d, units=%r)" % (
            self.number, self.timestep, len(self.velocities), self.velocities.shape[1], self.units)

    def __reduce__(self):
        return (Frame, (self.velocities, self.timestep, self.time, self.types, self.masses, self.units, self.number))


def _names(value, name):
    if isinstance(value, (str, bytes)):
        items = _os.fsdecode(value).split(",")
    else:
        try:
            items = [str(item) for item in value]
        except TypeError:
            raise ValueError("%s must be a text or a sequence, not %r" % (name, value)) from None
    if not items or any(item == "" for item in items):
        raise ValueError("%s must name at least one, and no empty name: %r" % (name, value))
    return items


def _mass(value, name):
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise ValueError("%s must be a number, not %r" % (name, value)) from None
    if not (number > 0 and number < float("inf")):
        raise ValueError("%s must be a finite number above 0, not %r" % (name, value))
    return number


def reader_request(options):
    """The readers' options for read()'s keyword options, checked."""
    unknown = sorted(set(options) - set(READER_OPTIONS))
    if unknown:
        raise TypeError("unknown option %s (velconv's options are %s)" % (", ".join(unknown),
                                                                          ", ".join(READER_OPTIONS)))
    request = {}
    if options.get("format") is not None:
        request["format"] = str(options["format"])
    if options.get("columns") is not None:
        columns = _names(options["columns"], "columns")
        if len(columns) == 2:
            request["column_x"], request["column_y"] = columns
        elif len(columns) == 1:
            request["array"] = columns[0]  # a .npz's array
        else:
            raise ValueError("columns must be two columns (vx, vy), or the array of a .npz, not %r"
                             % (options["columns"],))
    if options.get("types") is not None:
        request["types"] = _names(options["types"], "types")
    masses = options.get("masses")
    if masses is not None:
        if isinstance(masses, str):
            pairs = []
            for item in masses.split(","):
                type_, colon, mass = item.rpartition(":")
                if not colon or not type_:
                    raise ValueError("masses must be TYPE:M,... or a dict of type: mass, not %r" % masses)
                pairs.append((type_, mass))
        elif isinstance(masses, dict):
            pairs = list(masses.items())
        else:
            raise ValueError("masses must be a dict of type: mass, or velconv's TYPE:M,... text")
        request["masses"] = [(str(t), _mass(m, "the mass of type %s" % t)) for t, m in pairs]
    if options.get("reference_mass") is not None:
        request["reference_mass"] = _mass(options["reference_mass"], "reference_mass")
    if options.get("mass_weighted"):
        request["mass_weighted"] = True
    units = options.get("units")
    if units is not None:
        if not isinstance(units, str) or not units:
            raise ValueError("units must be a unit style's name or a unit, as nm/ps")
        request["units"] = units
    return request


def _types_of(codes, names):
    if codes is None:
        return None
    names = list(names)
    try:
        table = _np.array([int(name) for name in names], dtype=_np.int64)
    except ValueError:
        table = _np.array(names, dtype=str)
    return table[codes] if len(table) else _np.zeros(len(codes), dtype=_np.int64)


def _frame_of(item):
    velocities, timestep, time, codes, names, masses, units, number, moments = item
    frame = Frame(velocities, timestep, time, _types_of(codes, names), masses, units, number)
    frame._moments = moments
    return frame


def frames(path, **options):
    """Every frame of the file at path, one at a time, as velconv reads
    them (every format it reads, compressed or not; frames without
    velocities, as a .trr's, are passed over). options: velconv's format,
    columns, types, mass_weighted, masses ({type: mass}), reference_mass,
    and units (the frames' units, over the file's own).

    A generator: the file is read a few frames ahead, in bounded memory;
    closing it (or dropping it) stops the reading. The frames before a
    fault are given, then the fault raises: OSError where the file cannot
    be read, ValueError where it is malformed, each with velconv's message.
    """
    request = reader_request(options)
    stream = _velhist.FileFrames(_os.fsdecode(_os.fspath(path)), request, _FRAMES_AHEAD)
    try:
        while True:
            item = stream.next()
            if item is None:
                return
            yield _frame_of(item)
    finally:
        stream.close()


def read(path, frame=-1, **options):
    """One frame of the file at path: frame counts from 0, and from the end
    where negative (-1, the default, is the last, as velconv's default).
    options: frames()'. Raises IndexError where the file has no such frame,
    and frames()' errors."""
    if isinstance(frame, bool) or not isinstance(frame, (int, _np.integer)):
        raise TypeError("frame must be a whole number, not %r" % (frame,))
    frame = int(frame)
    stream = frames(path, **options)
    try:
        count = 0
        if frame >= 0:
            for item in stream:
                if count == frame:
                    return item
                count += 1
            raise IndexError("frame %d is not in %s: it has %d frames" % (frame, _os.fspath(path), count))
        last = _collections.deque(maxlen=-frame)
        for item in stream:
            last.append(item)
            count += 1
        if count < -frame:
            raise IndexError("frame %d is not in %s: it has %d frames" % (frame, _os.fspath(path), count))
        return last[0]
    finally:
        stream.close()
