#!/usr/bin/python3
"""strewmill-view's map in a real browser: headless Chromium through
Selenium against the real server. Loads the page, waits for the tiles,
checks the screenshot's colours, clicks an object and searches a landblock.

Usage: browser_test.py STREWMILL_VIEW STREWMILL STREWMILL_WORLDGEN
"""
import os
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

# Exit status that tells ctest the test was skipped (SKIP_RETURN_CODE).
SKIPPED = 77
CHROMEDRIVER = "/usr/bin/chromedriver"

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("skipped: no Selenium for /usr/bin/python3 (Debian's python3-selenium)")
    sys.exit(SKIPPED)
if not os.access(CHROMEDRIVER, os.X_OK):
    print(f"skipped: no browser driver at {CHROMEDRIVER} (Debian's chromium-driver)")
    sys.exit(SKIPPED)

ABSENT = (29, 43, 58)  # kAbsentColour: no terrain


def png_pixels(data):
    """Decodes an 8-bit, non-interlaced RGB or RGBA PNG (what Chromium writes)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0
            bpp = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, bpp, rows


def run(argv):
    r = subprocess.run(argv, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"{argv[0]} failed: {r.stderr}")


def start_server(view, args):
    """The server on a free port, and its address."""
    server = subprocess.Popen([view] + args + ["--serve", "--port", "0"], stderr=subprocess.PIPE, text=True)
    ready, _, _ = select.select([server.stderr], [], [], 30)
    line = server.stderr.readline() if ready else ""
    m = re.search(r"(http://127\.0\.0\.1:\d+/)", line)
    if not m:
        server.kill()
        sys.exit(f"no address from the server: {line!r}")
    return server, m.group(1)


def stop_server(server):
    server.send_signal(signal.SIGINT)
    try:
        code = server.wait(timeout=20)
    except subprocess.TimeoutExpired:
        server.kill()
        sys.exit("the server did not stop on SIGINT")
    if code != 0:
        sys.exit(f"the server exited with {code}")


def with_digest(path, text):
    import hashlib
    with open(path, "w") as f:
        f.write(text)
    with open(path + ".sha256", "w") as f:
        f.write(hashlib.sha256(text.encode()).hexdigest() + "\n")


def compare_panel(driver, wait, view, world, bake, tmp, obj_id, ox, oy, tiles_loaded):
    """B is the bake with the first object of 0xA9B4 raised by five ulps, served
    from archives whose local archive is not the bake's: the page warns, and
    the inspect panel shows B's z beside A's with the distance in ulps."""
    import json
    import shutil
    bake_b, foreign = os.path.join(tmp, "bake-b"), os.path.join(tmp, "foreign")
    shutil.copytree(bake, bake_b)
    shutil.copytree(world, foreign)
    with open(os.path.join(foreign, "client_local_English.dat"), "ab") as f:
        f.write(b"\0")
    name = os.path.join(bake_b, "0xA9B4.scenery.jsonl")
    with open(name) as f:
        lines = f.read().split("\n")
    z_a = re.search(r'"z":([-0-9.]+)', lines[0]).group(1)
    # Five ulps up, as a float32 the six decimals carry exactly.
    bits = struct.unpack("<I", struct.pack("<f", float(z_a)))[0]
    z_b = f"{struct.unpack('<f', struct.pack('<I', bits + 5 if float(z_a) >= 0 else bits - 5))[0]:.6f}"
    lines[0] = lines[0].replace(f'"z":{z_a}', f'"z":{z_b}', 1)
    with_digest(name, "\n".join(lines))
    server, url = start_server(view, ["--dat-dir", foreign, "--bake", bake, "--compare", bake_b])
    try:
        driver.get(url + f"#10/{169 + ox / 192:.6f}/{180 + oy / 192:.6f}")
        driver.refresh()
        wait.until(lambda d: d.execute_script(tiles_loaded))
        wait.until(lambda d: d.find_element(By.ID, "warning").is_displayed())
        warning = driver.find_element(By.ID, "warning").text
        if "client_local_English.dat is not the archive the bake was made from" not in warning:
            sys.exit(f"the warning bar says {warning!r}")
        ActionChains(driver).move_to_element(driver.find_element(By.ID, "map")).click().perform()
        wait.until(lambda d: d.find_elements(By.ID, "panel-b-z"))
        with urllib.request.urlopen(f"{url}api/object?lb=0xA9B4&x={ox}&y={oy}&r=0.5") as r:
            change = [c for c in json.load(r)["changes"] if c["field"] == "z"][0]
        shown = {k: driver.find_element(By.ID, f"panel-{k}-z").text for k in ("a", "b", "ulps")}
        want = {"a": z_a, "b": z_b, "ulps": ("" if change["exact"] else "~") + str(change["ulps"])}
        if shown != want or not change["ulps"]:
            sys.exit(f"the compare panel shows {shown}, expected {want}")
        if driver.find_element(By.ID, "panel-b-x").text != driver.find_element(By.ID, "panel-a-x").text:
            sys.exit("x differs between A and B in the panel, though only z changed")
    finally:
        stop_server(server)
    return want["ulps"]


def main():
    view, strewmill, worldgen = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as tmp:
        world, bake = os.path.join(tmp, "world"), os.path.join(tmp, "bake")
        run([worldgen, "--out", world, "--landblocks", "0xA9B4..0xAAB5"])
        run([strewmill, "--dat-dir", world, "--landblocks", "0xA9B4..0xAAB5", "--out", bake])
        with open(os.path.join(bake, "0xA9B4.scenery.jsonl")) as f:
            first = f.readline()
        obj_id = re.search(r'"obj_id":"(0x[0-9A-F]{8})"', first).group(1)
        ox = float(re.search(r'"x":([-0-9.]+)', first).group(1))
        oy = float(re.search(r'"y":([-0-9.]+)', first).group(1))

        server = subprocess.Popen([view, "--dat-dir", world, "--bake", bake, "--serve", "--port", "0"],
                                  stderr=subprocess.PIPE, text=True)
        driver = None
        try:
            ready, _, _ = select.select([server.stderr], [], [], 30)
            line = server.stderr.readline() if ready else ""
            m = re.search(r"(http://127\.0\.0\.1:\d+/)", line)
            if not m:
                sys.exit(f"no address from the server: {line!r}")
            url = m.group(1)

            options = webdriver.ChromeOptions()
            for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1200,800",
                        "--disable-dev-shm-usage"):
                options.add_argument(arg)
            driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
            wait = WebDriverWait(driver, 20)
            tiles_loaded = ("return [...document.querySelectorAll('img.leaflet-tile')]"
                            ".every(t => t.complete && t.naturalWidth > 0) && "
                            "document.querySelectorAll('img.leaflet-tile').length > 0")

            # Zoomed so the four landblocks fill the middle of the map. Under
            # each landblock in view the screenshot must show the pixel of
            # the server's own tile there; a baked landblock is neither the
            # absent colour (which is also the map's background) nor grey,
            # and one without a file is one of those.
            driver.get(url + "#6/170.0000/181.0000")
            wait.until(lambda d: d.execute_script(tiles_loaded))
            time.sleep(0.3)  # Leaflet fades tiles in
            if driver.find_element(By.ID, "position").is_displayed():
                sys.exit("the position box shows before the pointer is on the map")
            width, height, bpp, rows = png_pixels(driver.get_screenshot_as_png())
            zoom, tiles = 6, {}
            baked = {(lx, ly) for lx in range(0xA8, 0xAC) for ly in range(0xB3, 0xB7)
                     if os.path.exists(os.path.join(bake, f"0x{lx:02X}{ly:02X}.scenery.jsonl"))}
            if len(baked) < 2:
                sys.exit(f"the bake has only {len(baked)} landblocks")
            checked = 0
            for lx in range(0xA8, 0xAC):
                for ly in range(0xB3, 0xB7):
                    # The middle of cell (4, 3): away from grid lines and labels.
                    wx, wy = lx + 108 / 192, ly + 84 / 192
                    sx, sy = driver.execute_script(
                        "const p = map.latLngToContainerPoint([arguments[1], arguments[0]]);"
                        "return [Math.floor(p.x), Math.floor(p.y)];", wx, wy)
                    if not (0 <= sx < width - 320 and 0 <= sy < height):
                        continue
                    gx, gy = int(wx * 2 ** zoom), int((256 - wy) * 2 ** zoom)
                    key = (gx // 256, gy // 256)
                    if key not in tiles:
                        with urllib.request.urlopen(f"{url}tiles/{zoom}/{key[0]}/{key[1]}.png") as r:
                            tiles[key] = png_pixels(r.read())
                    _, _, tbpp, trows = tiles[key]
                    want = tuple(trows[gy % 256][(gx % 256) * tbpp:(gx % 256) * tbpp + 3])
                    got = tuple(rows[sy][sx * bpp:sx * bpp + 3])
                    name = f"0x{lx:02X}{ly:02X}"
                    if got != want:
                        sys.exit(f"{name}: the map shows {got} where its tile has {want}")
                    if (lx, ly) in baked and (got == ABSENT or got[0] == got[1] == got[2]):
                        sys.exit(f"{name}: baked, but drawn {got}")
                    if (lx, ly) not in baked and got != ABSENT and not got[0] == got[1] == got[2]:
                        sys.exit(f"{name}: not baked, but drawn {got}")
                    checked += 1
            if checked < 8:
                sys.exit(f"only {checked} landblocks in view")
            drawn = len({tuple(rows[y][x * bpp:x * bpp + 3])
                         for y in range(0, height, 4) for x in range(0, width - 320, 4)})

            # An object: centre the map on it at zoom 10 and click the centre.
            driver.get(url + f"#10/{169 + ox / 192:.6f}/{180 + oy / 192:.6f}")
            driver.refresh()
            wait.until(lambda d: d.execute_script(tiles_loaded))
            wait.until(lambda d: d.execute_script("return document.getElementById('legend').children.length > 0"))
            # The legend's swatches are the page's only inline styles: the
            # server's Content-Security-Policy names each by its hash.
            swatches = driver.execute_script(
                "return [...document.querySelectorAll('#legend .sw')].map(e => getComputedStyle(e).backgroundColor)")
            if not swatches or any(c in ("rgba(0, 0, 0, 0)", "transparent") for c in swatches):
                sys.exit(f"legend swatches without their colours: {swatches}")
            ActionChains(driver).move_to_element(driver.find_element(By.ID, "map")).click().perform()
            wait.until(lambda d: d.find_elements(By.ID, "panel-obj"))
            shown = driver.find_element(By.ID, "panel-obj").text
            if shown != obj_id:
                sys.exit(f"clicked object {obj_id}, the panel shows {shown}")
            if not driver.find_element(By.ID, "position").is_displayed():
                sys.exit("the position box is hidden with the pointer on the map")
            if not driver.find_elements(By.CSS_SELECTOR, "path.selected"):
                sys.exit("the clicked object is not marked")

            # The search box moves the view to a landblock.
            box = driver.find_element(By.ID, "search")
            box.send_keys("0xAAB5" + Keys.ENTER)
            wait.until(lambda d: d.execute_script("return location.hash") == "#8/170.5000/181.5000")
            # The legend explains what the current zoom draws.
            def legend_at(zoom):
                driver.get(url + f"#{zoom}/170.0000/181.0000")
                wait.until(lambda d: d.execute_script("return map.getZoom()") == zoom)
                return [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#legend div")]
            world_legend, detail_legend = legend_at(3), legend_at(9)
            if ("few objects" not in world_legend or "few objects" in detail_legend or
                    not any(t.startswith("building footprint") for t in detail_legend) or
                    any(t.startswith("building footprint") for t in world_legend)):
                sys.exit(f"legend at zoom 3: {world_legend}; at zoom 9: {detail_legend}")
            scale = driver.find_element(By.ID, "scale-label").text
            if not re.fullmatch(r"[0-9.]+ units?", scale):
                sys.exit(f"the scale bar says {scale!r}")

            # An object id lists the landblocks it is in, each a link, and
            # marks the first on the map.
            box = driver.find_element(By.ID, "search")
            box.clear()
            box.send_keys(obj_id + Keys.ENTER)
            wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#search-results a.hit"))
            wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "path.search-hit"))
            hits = [a.text for a in driver.find_elements(By.CSS_SELECTOR, "#search-results a.hit")]
            if "0xA9B4" not in hits:
                sys.exit(f"object {obj_id} is in 0xA9B4, the search lists {hits}")

            ulps = compare_panel(driver, wait, view, world, bake, tmp, obj_id, ox, oy, tiles_loaded)
            print("browser test passed: map drawn with", drawn, "colours; object", obj_id,
                  "inspected; search moved the view; compare panel shows", ulps, "ulps")
        finally:
            if driver is not None:
                driver.quit()
            server.send_signal(signal.SIGINT)
            try:
                code = server.wait(timeout=20)
            except subprocess.TimeoutExpired:
                server.kill()
                sys.exit("the server did not stop on SIGINT")
            if code != 0:
                sys.exit(f"the server exited with {code}")


if __name__ == "__main__":
    main()
