"""Read, bake and check strewmill bakes from Python, straight into numpy.

    import strewmill
    a = strewmill.read_bake("demo/out")          # one row per placement
    a.provenance.mode                            # what bake-source.sha256 says
    df = a.to_pandas()                           # when pandas is installed

Every value comes from the same libraries the strewmill programs use, so the
numbers are the tool's: `read_bake` reads through the bake-directory reader
(digests checked), `Archives.bake` bakes a landblock as the tool does, and
`verify` returns strewmill-verify's problems and totals. Errors raise
`strewmill.Error` (a damaged file: `strewmill.DamagedFileError`).
"""

import operator as _operator

import numpy as _np

from strewmill._strewmill import (
    PLACEMENT_DTYPE,
    DamagedFileError,
    Difference,
    Error,
    FirstDifference,
    Problem,
    Provenance,
    VerifyReport,
    VerifyTotals,
    verify,
)
from strewmill import _strewmill as _core

__all__ = [
    "PLACEMENT_DTYPE", "Archives", "DamagedFileError", "Difference", "Error", "FirstDifference",
    "Placements",
    "Problem", "Provenance", "VerifyReport", "VerifyTotals", "read_bake", "verify",
]


class Placements(_np.ndarray):
    """A numpy structured array of placements (dtype `PLACEMENT_DTYPE`).

    Fields: landblock (uint16, 0xXXYY), obj_id, x, y, z, qw, qx, qy, qz,
    scale (float32, as the tool computed them; NaN and inf stay floats),
    source_cell_x, source_cell_y, source_obj_idx, default_script_id (uint32),
    and world_x, world_y (float64): XX * 192 + x and YY * 192 + y.
    `provenance` is the bake's `Provenance`, or None.
    """

    provenance = None

    def __array_finalize__(self, obj):
        self.provenance = getattr(obj, "provenance", None)

    def to_pandas(self):
        """The rows as a pandas DataFrame, one column per field (needs pandas)."""
        import pandas

        return pandas.DataFrame.from_records(_np.asarray(self))

    def line_text(self, bits=False):
        """The placement-file text of these rows, exactly as the tool writes it
        (bits=True: the --bits float form). Its UTF-8 bytes are the file's bytes."""
        return _core.line_text(_np.asarray(self), bits)


def _placements(array, provenance=None):
    out = array.view(Placements)
    out.provenance = provenance
    return out


def read_bake(dir, landblocks=None, check=True):
    """The placements of the bake directory `dir` as a `Placements` array.

    landblocks: ids (ints 0x0000..0xFFFF) to read, in that order; None reads
    every landblock of the directory in increasing order.
    check: each placement file must match its digest file and all files must
    share one float form; a damaged file raises DamagedFileError naming the
    file and the verdict. check=False trusts the bake: digest files are
    neither read nor hashed and the forms may mix (a file that is not a
    placement file, a link or an unreadable file still raises).
    Six-decimal files read to the float nearest each text, --bits files to
    the exact floats. Raises strewmill.Error when `dir` cannot be read.
    """
    if landblocks is not None:
        # Any iterable of integers (numpy's included); strings and floats are refused.
        landblocks = [_operator.index(lb) for lb in landblocks]
    array, provenance = _core.read_bake(dir, landblocks, check)
    return _placements(array, provenance)


class Archives:
    """The archives in `dat_dir` (client_portal.dat, client_cell_1.dat),
    opened once, for baking landblocks in-process as the tool does."""

    def __init__(self, dat_dir):
        self._core = _core.Archives(dat_dir)

    @property
    def dat_dir(self):
        return self._core.dat_dir

    def bake(self, landblock, mode="ace-compat", region=0x13000000):
        """Bakes landblock `landblock` (0xXXYY) in `mode` ("ace-compat" or
        "strict") with region record `region`, into a `Placements` array in
        the tool's order; `.line_text()` gives the tool's file. Raises
        strewmill.Error with the tool's message chain when a record does not
        decode or the landblock has no terrain record."""
        return _placements(self._core.bake(landblock, mode, region))

    def __repr__(self):
        return f"Archives({str(self.dat_dir)!r})"
