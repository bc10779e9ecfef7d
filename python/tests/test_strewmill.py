# The strewmill module against the tool: its arrays hold what the files say
# (json.loads as the reference), its bakes are the tool's files byte for
# byte, its verify is strewmill-verify's, and bad input raises.
import json
import os
import re
import shutil
import subprocess

import numpy as np
import pytest

import strewmill
from conftest import SKIPPED, program, write_placement_file

FLOATS = ["x", "y", "z", "qw", "qx", "qy", "qz", "scale"]
# NaN, inf and -inf, which the tool writes as they are; the bits form's
# patterns of the same values.
ODD_LINE = {
    "six": '{"obj_id":"0x02000001","x":NaN,"y":inf,"z":-inf,"qw":1.000000,"qx":0.000000,'
           '"qy":0.000000,"qz":-0.000001,"scale":1.500000,"source_cell_x":8,"source_cell_y":8,'
           '"source_obj_idx":4294967295,"default_script_id":"0x0A000002"}\n',
    "bits": '{"obj_id":"0x02000001","x":2143289344,"y":2139095040,"z":4286578688,'
            '"qw":1065353216,"qx":0,"qy":0,"qz":2147483649,"scale":1069547520,"source_cell_x":8,'
            '"source_cell_y":8,"source_obj_idx":4294967295,"default_script_id":"0x0A000002"}\n',
}


def placement_files(bake_dir):
    return sorted(bake_dir.glob("0x*.scenery.jsonl"))


def json_reference(bake_dir, form):
    """The files read with json.loads, as an array of the module's dtype."""
    rows = []
    for path in placement_files(bake_dir):
        lb = int(path.name[2:6], 16)
        for line in path.read_text().splitlines():
            # json.loads takes NaN but spells infinity "Infinity".
            line = re.sub(r":(-?)inf(?=[,}])", r":\1Infinity", line)
            rows.append((lb, json.loads(line)))
    out = np.zeros(len(rows), dtype=strewmill.PLACEMENT_DTYPE)
    for i, (lb, o) in enumerate(rows):
        out[i]["landblock"] = lb
        for key in ("obj_id", "default_script_id"):
            out[i][key] = int(o[key], 16)
        for key in ("source_cell_x", "source_cell_y", "source_obj_idx"):
            out[i][key] = o[key]
        for key in FLOATS:
            value = o[key]
            out[i][key] = (np.array([value], np.uint32).view(np.float32)[0] if form == "bits"
                           else np.float32(value))
    out["world_x"] = (out["landblock"] >> 8) * 192.0 + out["x"].astype(np.float64)
    out["world_y"] = (out["landblock"] & 0xFF) * 192.0 + out["y"].astype(np.float64)
    return out


def assert_same_rows(a, b):
    """Field by field, bit for bit (NaN included; padding ignored)."""
    assert a.dtype == b.dtype and len(a) == len(b)
    for name in a.dtype.names:
        assert a[name].tobytes() == b[name].tobytes(), name


@pytest.mark.parametrize("form", ["six", "bits"])
def test_read_bake_is_what_the_files_say(world, tmp_path, form):
    bake = world.copy(form, tmp_path / "bake")
    # A line with NaN, inf, -inf and a negative value that shows as -0.000000.
    first = placement_files(bake)[0]
    write_placement_file(first, first.read_text() + ODD_LINE[form])

    a = strewmill.read_bake(bake)
    assert isinstance(a, strewmill.Placements) and a.dtype == strewmill.PLACEMENT_DTYPE
    assert_same_rows(a, json_reference(bake, form))
    assert len(a) > 500 and np.isnan(a["x"]).sum() == 1 and np.isinf(a["y"]).sum() == 1
    # Read and written again, the rows are the files.
    text = "".join(p.read_text() for p in placement_files(bake))
    assert a.line_text(bits=form == "bits") == text

    p = a.provenance
    assert (p.mode, p.region_did, p.baked, p.skipped) == ("ace-compat", 0x13000000, 3, 1)
    assert set(p.archive_digests) == {"client_portal.dat", "client_cell_1.dat",
                                      "client_local_English.dat"}
    assert a[a["landblock"] == 0xA6B2].provenance is p

    one = strewmill.read_bake(bake, landblocks=np.array([0xA7B1, 0xA6B1], np.uint16))
    assert list(np.unique(one["landblock"])) == [0xA6B1, 0xA7B1]
    assert one["landblock"][0] == 0xA7B1  # in the order asked


def test_to_pandas(world):
    pd = pytest.importorskip("pandas")
    a = strewmill.read_bake(world.bake("six"))
    df = a.to_pandas()
    assert isinstance(df, pd.DataFrame) and list(df.columns) == list(a.dtype.names)
    per_landblock = df.groupby("landblock").size()
    assert per_landblock.sum() == len(a)
    assert sorted(per_landblock.index) == [0xA6B1, 0xA6B2, 0xA7B1]


@pytest.mark.parametrize("mode", ["ace-compat", "strict"])
def test_archives_bake_is_the_tools_file(world, mode):
    six = world.bake(f"six-{mode}", "--mode", mode)
    bits = world.bake(f"bits-{mode}", "--mode", mode, "--bits")
    archives = strewmill.Archives(world.dat)
    for path in placement_files(six):
        lb = int(path.name[2:6], 16)
        baked = archives.bake(lb, mode=mode)
        assert baked.line_text().encode() == path.read_bytes()
        assert baked.line_text(bits=True).encode() == (bits / path.name).read_bytes()
        # A --bits bake reads back to exactly the engine's floats.
        assert_same_rows(baked, strewmill.read_bake(bits, landblocks=[lb]))


# Damage to a copy of the six-decimal bake, as strewmill-verify's tests do.
def mismatch(d):
    with open(d / "0xA6B1.scenery.jsonl", "a") as f:
        f.write((d / "0xA6B2.scenery.jsonl").read_text().splitlines(True)[0])


def digest_missing(d):
    os.remove(d / "0xA6B2.scenery.jsonl.sha256")


def digest_malformed(d):
    (d / "0xA6B2.scenery.jsonl.sha256").write_text("not a digest\n")


def orphan(d):
    os.remove(d / "0xA7B1.scenery.jsonl")


def provenance_missing(d):
    os.remove(d / "bake-source.sha256")


def not_regular(d):
    os.remove(d / "0xA6B2.scenery.jsonl")
    os.symlink("0xA6B1.scenery.jsonl", d / "0xA6B2.scenery.jsonl")


def malformed_line(d):
    path = d / "0xA6B1.scenery.jsonl"
    write_placement_file(path, path.read_text() + "{}\n")


def stale(d):
    path = d / "0xA7B1.scenery.jsonl"
    write_placement_file(path, re.sub(r'"scale":[0-9.]+', '"scale":9.000000', path.read_text(), 1))


def mixed_forms(d, world):
    for suffix in ("", ".sha256"):
        shutil.copy(world.bake("bits") / f"0xA6B2.scenery.jsonl{suffix}", d)


DAMAGE = [mismatch, digest_missing, digest_malformed, orphan, provenance_missing, not_regular,
          malformed_line, stale, mixed_forms]


@pytest.mark.parametrize("damage", DAMAGE + [None], ids=lambda f: f.__name__ if f else "whole")
@pytest.mark.parametrize("with_archives", [False, True], ids=["wholeness", "currency"])
def test_verify_agrees_with_strewmill_verify(world, tmp_path, damage, with_archives):
    d = world.copy("six", tmp_path / "bake")
    if damage is mixed_forms:
        damage(d, world)
    elif damage:
        damage(d)
    dat = [world.dat] if with_archives else []
    tool = subprocess.run([program("STREWMILL_VERIFY_BIN"), "--json", d]
                          + (["--dat-dir", world.dat] if with_archives else []),
                          capture_output=True, text=True)
    records = [json.loads(line) for line in tool.stdout.splitlines()]
    summary = records.pop()
    assert tool.returncode == (0 if summary["ok"] else 1), tool.stderr

    report = strewmill.verify(d, *dat)
    got = [{"kind": p.kind, "landblock": p.landblock, "verdict": p.verdict, "file": p.file,
            "problem": p.message, "action": p.action} for p in report.problems]
    want = [{"kind": r["kind"],
             "landblock": int(r["landblock"], 16) if "landblock" in r else None,
             "verdict": r.get("verdict"), "file": r["file"], "problem": r["problem"],
             "action": r["action"]} for r in records if r["type"] == "problem"]
    assert got == want
    # Each differing file's first difference, as the tool's records after its problem say.
    firsts = [(f.what, f.line, f.now_line, f.source_cell_x, f.source_cell_y, f.source_obj_idx,
               f.changes) for f in (p.difference.first for p in report.problems if p.difference)]
    want_firsts, changes = [], None  # the changed fields of the current problem's row
    for r in records:
        key = tuple(r.get(k) for k in ("source_cell_x", "source_cell_y", "source_obj_idx"))
        change = {k: r.get(k) for k in ("field", "file", "now", "ulps")}
        if r["type"] == "problem":
            changes = None
        elif r["type"] == "difference" and changes is not None:
            changes.append(change)
        elif r["type"] == "difference":
            changes = [change]
            want_firsts.append(("changed", r["line"], r["now_line"], *key, changes))
        elif r["type"] == "only_in":
            lines = (r["line"], None) if r["side"] == "file" else (None, r["line"])
            want_firsts.append(("only_" + r["side"], *lines, *key, []))
        elif r["type"] == "reordered":
            want_firsts.append(("reordered", r["line"], None, None, None, None, []))
    assert firsts == want_firsts
    t = report.totals
    assert (report.ok, t.whole, t.current, t.placement_files, t.objects, t.problems, t.kinds) == (
        summary["ok"], summary["whole"], summary["current"], summary["placement_files"],
        summary["objects"], summary["problems"], summary["kinds"])
    assert t.rebake == summary.get("rebake", t.rebake)
    if damage is None:
        assert report.ok and t.current is (True if with_archives else None)
    else:
        # Without the archives an edited file with a new digest looks whole.
        assert report.ok == (damage is stale and not with_archives)


def test_damaged_files_raise_naming_file_and_verdict(world, tmp_path):
    cases = [(mismatch, "0xA6B1.scenery.jsonl", "mismatch"),
             (digest_missing, "0xA6B2.scenery.jsonl", "missing"),
             (digest_malformed, "0xA6B2.scenery.jsonl.sha256", "malformed"),
             (orphan, "0xA7B1.scenery.jsonl.sha256", "orphan"),
             (not_regular, "0xA6B2.scenery.jsonl", "not_regular"),
             (malformed_line, "0xA6B1.scenery.jsonl", None)]
    for damage, file, verdict in cases:
        d = world.copy("six", tmp_path / damage.__name__)
        damage(d)
        with pytest.raises(strewmill.DamagedFileError) as e:
            strewmill.read_bake(d)
        assert e.value.file == str(d / file), damage.__name__
        assert e.value.verdict == verdict and file in str(e.value)
        assert e.value.landblock == int(file[2:6], 16)
        if verdict is None:
            assert e.value.line > 1 and e.value.column >= 1
    # Unchecked, the file that does not match its digest reads as it is.
    d = tmp_path / "mismatch"
    assert len(strewmill.read_bake(d, check=False)) == len(strewmill.read_bake(world.bake("six"))) + 1

    d = world.copy("six", tmp_path / "mixed")
    mixed_forms(d, world)
    with pytest.raises(strewmill.DamagedFileError, match="bits form"):
        strewmill.read_bake(d)
    assert_same_rows(strewmill.read_bake(d, check=False, landblocks=[0xA6B2]),
                     strewmill.read_bake(world.bake("bits"), landblocks=[0xA6B2]))


def test_bad_input_raises(world, tmp_path):
    bake = world.bake("six")
    archives = strewmill.Archives(world.dat)
    cases = [
        (lambda: strewmill.read_bake(123), TypeError, "incompatible"),
        (lambda: strewmill.read_bake(tmp_path / "nowhere"), strewmill.Error, "not a directory"),
        (lambda: strewmill.read_bake(bake, landblocks=[0x10000]), ValueError, "out of range"),
        (lambda: strewmill.read_bake(bake, landblocks=[-1]), ValueError, "out of range"),
        (lambda: strewmill.read_bake(bake, landblocks="0xA6B1"), TypeError, "str"),
        (lambda: strewmill.read_bake(bake, landblocks=[1.0]), TypeError, "float"),
        (lambda: strewmill.read_bake(bake, landblocks=[SKIPPED]), strewmill.Error,
         "landblock 0xA7B2 is not in the bake"),
        (lambda: strewmill.Archives(tmp_path / "nowhere"), strewmill.Error, "open "),
        (lambda: strewmill.Archives(None), TypeError, "incompatible"),
        (lambda: archives.bake(0x10000), ValueError, "out of range"),
        (lambda: archives.bake("0xA6B1"), TypeError, "incompatible"),
        (lambda: archives.bake(0xA6B1, mode="sideways"), ValueError, "unknown bake mode"),
        (lambda: archives.bake(0xA6B1, region=0x13000001), strewmill.Error, "Region 0x13000001"),
        (lambda: archives.bake(SKIPPED), strewmill.Error, "CellLandblock 0xA7B2FFFF not in"),
        (lambda: strewmill.verify(tmp_path / "nowhere"), strewmill.Error, "not a directory"),
        (lambda: strewmill.verify(bake, tmp_path / "nowhere"), strewmill.Error, ""),
    ]
    for call, error, text in cases:
        with pytest.raises(error) as e:
            call()
        assert text in str(e.value)
        if isinstance(e.value, strewmill.Error):
            assert e.value.chain and str(e.value).startswith(e.value.chain[0])


def test_six_decimal_texts_read_to_the_nearest_float(tmp_path):
    # Ties go to the even float (16777217 lies halfway between two floats),
    # large values and ones that need every decimal.
    texts = ["16777217.000000", "-16777219.000000", "0.100000", "-0.000000", "0.000001",
             "999999999.999999", "1000000000.500000", "340282346638528859811704183484516925440.000000",
             "123456.789062"]
    line = ('{"obj_id":"0x01000001","x":%s,"y":0.000000,"z":0.000000,"qw":1.000000,"qx":0.000000,'
            '"qy":0.000000,"qz":0.000000,"scale":1.000000,"source_cell_x":0,"source_cell_y":0,'
            '"source_obj_idx":0,"default_script_id":"0x00000000"}\n')
    write_placement_file(tmp_path / "0x0000.scenery.jsonl", "".join(line % t for t in texts))
    got = strewmill.read_bake(tmp_path)["x"]
    # Each text is exact in double or far from a float midpoint, so going
    # through double rounds as a direct conversion would.
    want = np.array([float(t) for t in texts]).astype(np.float32)
    assert got.view(np.uint32).tolist() == want.view(np.uint32).tolist()
