# A generated world and its bakes, made once per run by the built programs
# (ctest passes their paths in STREWMILL_BIN, STREWMILL_WORLDGEN_BIN and
# STREWMILL_VERIFY_BIN).
import hashlib
import os
import shutil
import subprocess
from pathlib import Path

import pytest

# Four landblocks in the world's rectangle; 0xA7B2 has no terrain record,
# so each bake has three placement files.
LANDBLOCKS = "0xA6B1..0xA7B2"
SKIPPED = 0xA7B2
# The bakes the tests share, by name: their options.
BAKES = {"six": (), "bits": ("--bits",)}


def program(name):
    path = os.environ.get(name)
    if not path:
        pytest.skip(f"{name} is not set (run through ctest)")
    return path


def run(*args):
    subprocess.run([str(a) for a in args], check=True, capture_output=True)


class World:
    def __init__(self, root):
        self.root = root
        self.dat = root / "world"
        run(program("STREWMILL_WORLDGEN_BIN"), "--out", self.dat, "--landblocks", "A6B1..A7B2")
        self.bakes = {}

    def bake(self, name, *options):
        """The tool's bake of the world with `options` (a shared one's by
        default), made once."""
        options = options or BAKES.get(name, ())
        if name not in self.bakes:
            out = self.root / name
            run(program("STREWMILL_BIN"), "--dat-dir", self.dat, "--landblocks", LANDBLOCKS,
                "--out", out, *options)
            self.bakes[name] = out
        return self.bakes[name]

    def copy(self, name, to):
        """A scratch copy of a bake, to damage."""
        shutil.copytree(self.bake(name), to)
        return to


@pytest.fixture(scope="session")
def world(tmp_path_factory):
    return World(tmp_path_factory.mktemp("strewmill"))


def write_placement_file(path, text):
    """A placement file and a digest file that matches it."""
    path.write_text(text)
    Path(str(path) + ".sha256").write_text(hashlib.sha256(text.encode()).hexdigest() + "\n")
