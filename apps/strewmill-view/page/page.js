// The map page: Leaflet over the server's tiles, in landblock coordinates
// (x east, y north, 0 to 256), with the view kept in the URL's hash.
'use strict';

const side = 256;
const unitsPerLandblock = 192;
// North up: tile row 0 is the northern edge of the world.
const crs = L.extend({}, L.CRS.Simple, { transformation: new L.Transformation(1, 0, -1, side) });
const map = L.map('map', { crs: crs, minZoom: 0, maxZoom: 13, zoomSnap: 1, keyboard: true,
                           maxBounds: [[-32, -32], [side + 32, side + 32]], attributionControl: false });
let info = null;

function hex4(n) { return '0x' + n.toString(16).toUpperCase().padStart(4, '0'); }
function esc(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}
async function getJson(url) {
  const r = await fetch(url);
  const body = await r.json().catch(() => ({}));
  if (!r.ok) throw new Error(body.error || ('HTTP ' + r.status));
  return body;
}

// The view in the hash: #zoom/x/y, x and y in landblocks.
function readHash() {
  const m = /^#(\d+)\/(-?[\d.]+)\/(-?[\d.]+)$/.exec(location.hash);
  if (!m) return null;
  return { zoom: +m[1], x: +m[2], y: +m[3] };
}
function writeHash() {
  const c = map.getCenter();
  history.replaceState(null, '', '#' + map.getZoom() + '/' + c.lng.toFixed(4) + '/' + c.lat.toFixed(4));
}
const start = readHash();
if (start) map.setView([start.y, start.x], start.zoom); else map.setView([side / 2, side / 2], 1);
window.addEventListener('hashchange', () => {
  const h = readHash();
  if (h) map.setView([h.y, h.x], h.zoom);
});

// Comparing: changes under this many ulps are shown as unchanged (0: none).
let ignoreUlps = 0;
function ignoreQuery(sep) { return ignoreUlps > 0 ? sep + 'ignore=' + ignoreUlps : ''; }

const tiles = L.tileLayer('/tiles/{z}/{x}/{y}.png', { tileSize: 256, minZoom: 0, maxZoom: 13, maxNativeZoom: 11,
                                                      bounds: [[0, 0], [side, side]], noWrap: true }).addTo(map);

// Where the pointer is, in world units; hidden while it is off the map.
const position = L.control({ position: 'bottomleft' });
position.onAdd = () => { const d = L.DomUtil.create('div', 'leaflet-bar'); d.id = 'position'; d.hidden = true; return d; };
position.addTo(map);
map.on('mousemove', (e) => {
  const x = e.latlng.lng, y = e.latlng.lat;
  const box = document.getElementById('position');
  box.hidden = x < 0 || y < 0 || x >= side || y >= side;
  if (box.hidden) return;
  const lb = (Math.floor(x) << 8) | Math.floor(y);
  box.textContent = hex4(lb) + '  x ' + (x * unitsPerLandblock).toFixed(1) + ', y ' + (y * unitsPerLandblock).toFixed(1);
});
map.on('mouseout', () => { document.getElementById('position').hidden = true; });

// A scale bar in world units: the longest round length (1, 2 or 5 times a
// power of ten) that fits in 120 pixels.
const scale = L.control({ position: 'bottomright' });
scale.onAdd = () => {
  const d = L.DomUtil.create('div', 'scale');
  d.id = 'scale';
  d.innerHTML = '<div id="scale-bar"></div><span id="scale-label"></span>';
  return d;
};
scale.addTo(map);
function updateScale() {
  const pixelsPerUnit = Math.pow(2, map.getZoom()) / unitsPerLandblock;
  let units = 1;
  for (let p = 1e-3; p <= 1e6; p *= 10) {
    for (const m of [1, 2, 5]) if (m * p * pixelsPerUnit <= 120) units = m * p;
  }
  document.getElementById('scale-bar').style.width = Math.round(units * pixelsPerUnit) + 'px';
  document.getElementById('scale-label').textContent = +units.toPrecision(1) + (units === 1 ? ' unit' : ' units');
}
map.on('zoomend', updateScale);
updateScale();

// The selected object and a search hit, marked on the map.
const marks = L.layerGroup().addTo(map);
function mark(kind, x, y) {
  marks.eachLayer((l) => { if (l.options.className === kind) marks.removeLayer(l); });
  L.circleMarker([y, x], { className: kind, radius: 12, weight: 3, fill: false, interactive: false }).addTo(marks);
}
function mapPoint(lbText, lx, ly) {
  const lb = parseInt(lbText, 16);
  return [(lb >> 8) + Number(lx) / unitsPerLandblock, (lb & 0xff) + Number(ly) / unitsPerLandblock];
}

function showLegend() {
  const about = document.getElementById('about');
  const b = info.bake;
  about.innerHTML = '<b>' + esc(b.dir) + '</b>' + (info.compare ? ' (A)<br>against <b>' + esc(info.compare.dir) + '</b> (B)' : '') +
    '<br>' + esc(b.files) + ' placement files, mode ' + esc(b.mode || 'unknown') + ', region ' + esc(info.region);
  showZoomLegend();
}

// The legend of what the current zoom draws.
function showZoomLegend() {
  if (!info) return;
  const z = map.getZoom();
  document.getElementById('legend').innerHTML = info.legend.filter((e) => z >= e[2] && z <= e[3]).map(([c, label]) =>
    '<div><span class="sw" style="background:' + esc(c) + '"></span>' + esc(label) + '</div>').join('');
}
map.on('zoomend', showZoomLegend);

// The server checks the archives against the bake's provenance in the
// background: null until it has, then a list of warnings.
function showWarnings(i) {
  const bar = document.getElementById('warning');
  const warnings = i.archive_warnings || [];
  bar.innerHTML = warnings.map((w) => '<div>' + esc(w) + '</div>').join('');
  bar.hidden = warnings.length === 0;
}

async function updateCounts() {
  const bounds = map.getBounds();
  const clamp = (v) => Math.max(0, Math.min(side - 1, Math.floor(v)));
  const q = 'x0=' + clamp(bounds.getWest()) + '&y0=' + clamp(bounds.getSouth()) +
            '&x1=' + clamp(bounds.getEast()) + '&y1=' + clamp(bounds.getNorth());
  try {
    const c = await getJson('/api/counts?' + q + ignoreQuery('&'));
    let text = c.files + ' of ' + c.landblocks + ' landblocks in view baked, about ' + c.placements + ' objects';
    if (c.compare) {
      text = 'In view: ' + c.compare.different + ' landblocks differ, ' + c.compare.only_a + ' only in A, ' +
             c.compare.only_b + ' only in B, ' + c.compare.identical + ' identical';
      if (c.compare.objects) {
        const o = c.compare.objects;
        text += '; objects: <span class="only_a">' + o.only_a + ' only in A</span>, <span class="only_b">' +
                o.only_b + ' only in B</span>, <span class="changed">' + o.changed + ' changed</span>';
      }
    }
    document.getElementById('counts').innerHTML = text;
  } catch (e) { /* the next move tries again */ }
}
map.on('moveend', () => { writeHash(); updateCounts(); });

function table(rows) {
  return '<table>' + rows.map(([k, v]) => '<tr><td>' + esc(k) + '</td><td>' + esc(v) + '</td></tr>').join('') + '</table>';
}

// A and B side by side: every field, those that differ marked with their
// distance in ulps.
function showCompared(o) {
  mark('selected', ...mapPoint(o.landblock, o.x, o.y));
  const diff = ' <span class="' + esc(o.diff) + '">(' + esc(o.diff.replace('_', ' ')) + ')</span>';
  const changes = {};
  for (const c of o.changes) changes[c.field] = c;
  const fields = ['obj_id', 'x', 'y', 'z', 'qw', 'qx', 'qy', 'qz', 'scale', 'yaw_degrees', 'default_script_id'];
  const rows = fields.map((f) => {
    const c = changes[f];
    const ulps = c ? (c.ulps === null ? 'n/a' : (c.exact ? '' : '~') + c.ulps) : '';
    return '<tr' + (c ? ' class="differs"' : '') + '><td>' + esc(f) + '</td><td id="panel-a-' + f + '">' + esc(o[f]) +
      '</td><td id="panel-b-' + f + '">' + esc(o.b[f]) + '</td><td id="panel-ulps-' + f + '">' + esc(ulps) + '</td></tr>';
  }).join('');
  const size = { ulps: 'under 16 ulps', under_unit: 'under a unit', more: 'a unit or more' }[o.change_size];
  const summary = o.changes.length === 0 ? 'no field differs' :
    o.changes.length + ' field' + (o.changes.length > 1 ? 's' : '') + ' differ' + (o.changes.length > 1 ? '' : 's') +
    ', largest ' + (o.max_ulps === null ? 'without an ulps figure' : o.max_ulps + ' ulps') + (size ? ' (' + size + ')' : '') +
    '; moved <span id="panel-move">' + esc(o.move_units) + '</span> units' +
    (o.diff === 'same' ? '; under the threshold, shown unchanged' : '');
  document.getElementById('panel').innerHTML =
    '<b>Object <span id="panel-obj">' + esc(o.obj_id) + '</span></b> in ' + esc(o.landblock) + diff +
    '<div id="panel-summary">' + summary + '</div>' +
    '<table><tr><th>field</th><th>A (line ' + esc(o.line_number) + ')</th><th>B (line ' + esc(o.b.line_number) +
    ')</th><th>ulps</th></tr>' + rows + '</table>' +
    '<pre>A ' + esc(o.line) + '</pre><pre>B ' + esc(o.b.line) + '</pre>';
}

function showObject(o) {
  if (o.b) { showCompared(o); return; }
  mark('selected', ...mapPoint(o.landblock, o.x, o.y));
  const diff = o.diff ? ' <span class="' + esc(o.diff) + '">(' + esc(o.diff.replace('_', ' ')) + ')</span>' : '';
  document.getElementById('panel').innerHTML =
    '<b>Object <span id="panel-obj">' + esc(o.obj_id) + '</span></b> in ' + esc(o.landblock) + diff +
    '<pre>' + esc(o.line) + '</pre>' +
    table([['line', (o.side === 'b' ? 'B ' : '') + o.line_number], ['position', o.x + ', ' + o.y], ['z', o.z],
           ['rotation', 'yaw ' + o.yaw_degrees + '\u00b0 (qw ' + o.qw + ', qz ' + o.qz + ')'], ['scale', o.scale],
           ['default script', o.default_script_id],
           ['source vertex', '(' + o.source_cell_x + ', ' + o.source_cell_y + ')'],
           ['descriptor', o.source_obj_idx]]);
}

function sideRows(name, s) {
  if (!s) return [[name, 'no placement file']];
  return [[name + ' placements', s.placements === null ? 'unreadable: ' + s.error : s.placements],
          [name + ' digest', s.digest || 'none'], [name + ' verifies', s.verifies]];
}

async function showLandblock(lb) {
  const d = await getJson('/api/landblock?id=' + hex4(lb));
  let rows = [['terrain', d.terrain ? 'yes' : 'absent'], ['buildings', d.buildings.length]];
  rows = rows.concat(sideRows(info.compare ? 'A' : 'file', d.a));
  if (info.compare) {
    rows = rows.concat(sideRows('B', d.b));
    const c = d.compare.counts;
    rows.push(['files', d.compare.files], ['only in A', c.only_a], ['only in B', c.only_b], ['changed', c.changed]);
  }
  if (d.buildings_error) rows.push(['info record', d.buildings_error]);
  const b = d.buildings.map((x) => x.model_id + ' at ' + x.x + ', ' + x.y + (x.box ? '' : ' (no footprint)')).join('\n');
  document.getElementById('panel').innerHTML = '<b>Landblock <span id="panel-lb">' + esc(d.id) + '</span></b>' +
    table(rows) + (b ? '<pre>' + esc(b) + '</pre>' : '');
}

map.on('click', async (e) => {
  const x = e.latlng.lng, y = e.latlng.lat;
  if (x < 0 || y < 0 || x >= side || y >= side) return;
  const lb = (Math.floor(x) << 8) | Math.floor(y);
  try {
    if (info && map.getZoom() >= info.detail_zoom) {
      const lx = (x - Math.floor(x)) * unitsPerLandblock, ly = (y - Math.floor(y)) * unitsPerLandblock;
      const r = Math.min(192, 8 * unitsPerLandblock / Math.pow(2, map.getZoom()));
      const o = await getJson('/api/object?lb=' + hex4(lb) + '&x=' + lx.toFixed(3) + '&y=' + ly.toFixed(3) + '&r=' + r.toFixed(3) + ignoreQuery('&'));
      if (o.found) { showObject(o); return; }
    }
    await showLandblock(lb);
  } catch (err) {
    document.getElementById('panel').textContent = String(err.message || err);
  }
});

document.getElementById('search-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  const q = document.getElementById('search').value;
  const error = document.getElementById('search-error');
  const results = document.getElementById('search-results');
  try {
    const hit = await getJson('/api/search?q=' + encodeURIComponent(q));
    error.textContent = '';
    results.innerHTML = '';
    if (hit.object) { showObjectHits(q, hit); return; }
    map.setView([hit.y, hit.x], hit.zoom);
    mark('search-hit', hit.x, hit.y);
  } catch (err) {
    error.textContent = String(err.message || err);
  }
});

// Where an object id occurs: one link per landblock, to its first
// occurrence; the first is shown and marked.
function showObjectHits(q, r) {
  const results = document.getElementById('search-results');
  if (r.landblocks.length === 0) {
    results.textContent = r.object + ': not in the ' + r.searched + ' landblocks searched';
  } else {
    results.innerHTML = '<div>' + esc(r.object) + ' in:</div>' + r.landblocks.map((h) => {
      const [x, y] = mapPoint(h.landblock, h.x, h.y);
      return '<div><a class="hit" href="#10/' + x.toFixed(4) + '/' + y.toFixed(4) + '">' + esc(h.landblock) + '</a> ' +
        esc(h.count) + (h.count === 1 ? ' time' : ' times') + ', first at line ' + esc(h.line) + '</div>';
    }).join('');
    const [x, y] = mapPoint(r.landblocks[0].landblock, r.landblocks[0].x, r.landblocks[0].y);
    map.setView([y, x], 10);
    mark('search-hit', x, y);
  }
  if (r.next) {
    const more = document.createElement('a');
    more.href = '#';
    more.textContent = 'search on from ' + r.next;
    more.addEventListener('click', async (e) => {
      e.preventDefault();
      showObjectHits(q, await getJson('/api/search?q=' + encodeURIComponent(q) + '&from=' + r.next));
    });
    results.appendChild(more);
  }
}
document.getElementById('search-results').addEventListener('click', (e) => {
  const a = e.target.closest('a.hit');
  if (!a) return;
  const m = /^#(\d+)\/([-\d.]+)\/([-\d.]+)$/.exec(a.getAttribute('href'));
  if (m) mark('search-hit', +m[2], +m[3]);
});

// The server gathers the world zoom's per-landblock terrain in the
// background; tiles drawn before that are provisional and drawn again.
async function waitForWorld() {
  for (;;) {
    const i = await getJson('/api/info').catch(() => null);
    if (i) showWarnings(i);
    if (i && i.world_ready && i.archive_warnings !== null) { tiles.redraw(); updateCounts(); return; }
    await new Promise((r) => setTimeout(r, 1000));
  }
}

document.getElementById('ignore-form').addEventListener('submit', (e) => e.preventDefault());
document.getElementById('ignore').addEventListener('change', (e) => {
  const n = Math.floor(Number(e.target.value));
  ignoreUlps = Number.isFinite(n) && n > 0 ? Math.min(n, 4294967295) : 0;
  e.target.value = ignoreUlps;
  tiles.setUrl('/tiles/{z}/{x}/{y}.png' + ignoreQuery('?'));
  updateCounts();
});

getJson('/api/info').then((i) => {
  info = i;
  document.getElementById('ignore-form').hidden = !i.compare;
  showLegend();
  showWarnings(i);
  updateCounts();
  if (!i.world_ready || i.archive_warnings === null) waitForWorld();
});
