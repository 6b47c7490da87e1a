// Kestrom's web view: one page that shows the overview, a place, a growth map or a disk, as its
// address says. Everything it shows comes from the JSON API under /api/v1/; every name is set as
// text (textContent), never as markup.
'use strict';

const api = '/api/v1/';
const main = document.getElementById('main');
const trailNav = document.getElementById('trail');
const pairForm = document.getElementById('pair');
const fromBox = document.getElementById('from');
const toBox = document.getElementById('to');
const unitsBox = document.getElementById('units');
const unitsLabel = document.getElementById('units-label');
const charts = [];
let periods = null; // the answer of /api/v1/periods
let shownView = 0;  // each view drawn counts up: an answer for an older one is dropped

// --- Building the page -------------------------------------------------------------------

// An element with text set as text.
function el(tag, text, className) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (className) e.className = className;
  return e;
}

function svgEl(tag, attributes) {
  const e = document.createElementNS('http://www.w3.org/2000/svg', tag);
  for (const [name, value] of Object.entries(attributes || {})) e.setAttribute(name, value);
  return e;
}

// The address of a view, with the periods shown now.
function viewHref(path, params) {
  const query = new URLSearchParams();
  for (const [name, value] of Object.entries(params)) {
    if (value !== undefined && value !== null && value !== '') query.set(name, value);
  }
  const text = query.toString();
  return text ? path + '?' + text : path;
}

function pairParams() {
  const here = new URLSearchParams(location.search);
  return { from: here.get('from') || '', to: here.get('to') || '' };
}

// A link within the page: followed without loading the page again.
function navLink(text, path, params, className) {
  const a = el('a', text, className);
  a.href = viewHref(path, Object.assign(pairParams(), params));
  a.dataset.nav = '';
  return a;
}

function section(title) {
  const s = el('section');
  if (title) s.append(el('h2', title));
  main.append(s);
  return s;
}

function note(parent, text) {
  parent.append(el('p', text, 'note'));
}

function showError(message) {
  main.replaceChildren(el('p', message, 'error'));
}

function tableOf(headings, numberColumns) {
  const wrap = el('div', null, 'table');
  const table = el('table');
  const head = el('tr');
  headings.forEach((h, i) => {
    const th = el('th', h);
    if (numberColumns.includes(i)) th.className = 'number';
    head.append(th);
  });
  const thead = el('thead');
  thead.append(head);
  const tbody = el('tbody');
  table.append(thead, tbody);
  wrap.append(table);
  return { wrap, table, head, tbody };
}

function cell(row, content, className) {
  const td = el('td', null, className);
  if (content instanceof Node) td.append(content);
  else if (content !== undefined && content !== null) td.textContent = String(content);
  row.append(td);
  return td;
}

function setTrail(steps, path, params) {
  trailNav.replaceChildren();
  (steps || []).forEach((step, i) => {
    const last = i === steps.length - 1;
    const item = last ? el('span', step.shown) : navLink(step.shown, path, Object.assign({ place: step.path }, params));
    item.classList.add('step');
    trailNav.append(item);
  });
}

// --- Numbers ----------------------------------------------------------------------------

// Bytes for a chart's axis, in the unit that holds them, three significant digits.
function readable(bytes) {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = Math.abs(bytes);
  let unit = 0;
  while (value >= 999.5 && unit + 1 < units.length) { value /= 1024; unit++; }
  const decimals = unit === 0 ? 0 : value >= 99.95 ? 0 : value >= 9.995 ? 1 : 2;
  return (bytes < 0 ? '-' : '') + value.toFixed(decimals) + ' ' + units[unit];
}

// A period's text ("2026-11-30 02:00") as a time.
function stampTime(text) {
  const [day, time] = text.split(' ');
  const [y, m, d] = day.split('-').map(Number);
  const [h, min] = time.split(':').map(Number);
  return new Date(y, m - 1, d, h, min).getTime();
}

function dayText(time) {
  const d = new Date(time);
  const pad = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate());
}

function nowText() {
  const d = new Date();
  const pad = (n) => String(n).padStart(2, '0');
  return dayText(d.getTime()) + ' ' + pad(d.getHours()) + ':' + pad(d.getMinutes());
}

// --- The API ----------------------------------------------------------------------------

class ApiFailure extends Error {
  constructor(status, message) { super(message); this.status = status; }
}

async function get(route, params) {
  const response = await fetch(viewHref(api + route, params || {}), { credentials: 'same-origin' });
  let body = null;
  try { body = await response.json(); } catch (e) { body = null; }
  if (!response.ok) {
    throw new ApiFailure(response.status, (body && body.error) || ('the server answered ' + response.status));
  }
  return body;
}

// --- Charts -----------------------------------------------------------------------------

function clearCharts() {
  while (charts.length) charts.pop().destroy();
}

// A line chart over time: each series a list of {x: time, y: bytes}.
function timeChart(parent, series, label) {
  const box = el('div', null, 'chart');
  parent.append(box);
  if (typeof Chart === 'undefined') {
    note(box, 'Charts need Chart.js (the Debian package libjs-chart.js) on the server.');
    return;
  }
  const xs = series.flatMap((s) => s.data.map((p) => p.x));
  const canvas = el('canvas');
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', label);
  box.append(canvas);
  charts.push(new Chart(canvas, {
    type: 'line',
    data: { datasets: series },
    options: {
      animation: false,
      maintainAspectRatio: false,
      parsing: false,
      interaction: { mode: 'nearest', intersect: false },
      scales: {
        x: {
          type: 'linear',
          min: xs.length ? Math.min(...xs) : undefined,
          max: xs.length ? Math.max(...xs) : undefined,
          ticks: { callback: (v) => dayText(v), maxTicksLimit: 8 },
        },
        y: { ticks: { callback: (v) => readable(v) } },
      },
      plugins: {
        legend: { display: series.length > 1 },
        tooltip: {
          callbacks: {
            title: (items) => items.length ? dayText(items[0].parsed.x) : '',
            label: (item) => item.dataset.label + ': ' + readable(item.parsed.y),
          },
        },
      },
    },
  }));
}

// --- The periods ------------------------------------------------------------------------

// When this browser last looked before today: the viewer's rule "since last looked" compares
// with the period before it.
function lastLooked() {
  let first = null;
  let second = null;
  try {
    first = localStorage.getItem('kestrom.lastLooked1');
    second = localStorage.getItem('kestrom.lastLooked2');
  } catch (e) { return null; }
  const today = dayText(Date.now());
  const looked = first && first.slice(0, 10) >= today ? second : first;
  try {
    localStorage.setItem('kestrom.lastLooked2', looked || '');
    localStorage.setItem('kestrom.lastLooked1', nowText());
  } catch (e) { /* private browsing: no memory of looks */ }
  return looked || null;
}

async function loadPeriods() {
  const looked = lastLooked();
  periods = await get('periods', looked ? { lastLooked: looked } : {});
  for (const box of [fromBox, toBox]) {
    box.replaceChildren();
    for (const p of periods.periods) box.append(new Option(p, p));
  }
}

// The pair the address names, else the API's defaults, written into the address so that a link
// shows the same view.
function currentPair() {
  const here = new URLSearchParams(location.search);
  const pair = { from: here.get('from') || periods.from, to: here.get('to') || periods.to };
  if (!here.get('from') || !here.get('to')) {
    here.set('from', pair.from);
    here.set('to', pair.to);
    history.replaceState(null, '', location.pathname + '?' + here.toString());
  }
  fromBox.value = pair.from;
  toBox.value = pair.to;
  return pair;
}

function changeParams(changes) {
  const here = new URLSearchParams(location.search);
  for (const [name, value] of Object.entries(changes)) here.set(name, value);
  history.pushState(null, '', location.pathname + '?' + here.toString());
  show();
}

fromBox.addEventListener('change', () => changeParams({ from: fromBox.value }));
toBox.addEventListener('change', () => changeParams({ to: toBox.value }));
unitsBox.addEventListener('change', () => changeParams({ units: unitsBox.value }));

// --- The views --------------------------------------------------------------------------

async function overview(view, pair) {
  setTrail([{ path: 'R', shown: 'All' }], '/place', {});
  const [total, disks, growers] = await Promise.all([
    get('history', { place: 'R' }),
    get('disks', { at: pair.to }),
    get('growers', { from: pair.from, to: pair.to }),
  ]);
  if (view !== shownView) return;
  main.replaceChildren(el('h1', 'The network'));
  const links = el('p', null, 'links');
  links.append(navLink('Every node', '/place', { place: 'R' }), navLink('Growth map', '/map', { place: 'R' }));
  main.append(links);

  const totalPart = section('Network total');
  const last = total.points[total.points.length - 1];
  totalPart.append(el('p', last ? readable(last.bytes) : 'nothing recorded', 'figure'));
  if (last) note(totalPart, 'at ' + last.stamp + (last.saturated ? ' (at least: beyond a 64-bit count)' : ''));
  timeChart(totalPart, [{
    label: 'Network total',
    data: total.points.map((p) => ({ x: stampTime(p.stamp), y: p.bytes })),
    borderColor: '#2457a6', pointRadius: 0, borderWidth: 2,
  }], 'The network total over time');

  const diskPart = section('Disks at ' + disks.at + ', soonest full first');
  const t = tableOf(['Disk', '% full', 'Size', 'Free', 'Week\'s change', 'Full in', 'Blame'], [2, 3, 4, 5]);
  t.head.children[6].classList.add('hide-narrow');
  for (const d of disks.disks) {
    const row = el('tr');
    cell(row, navLink(d.shown, '/disk', { path: d.path, at: disks.at }), 'name');
    const full = el('span', null, 'full');
    const bar = el('span');
    bar.style.width = Math.max(0, Math.min(100, d.percentFull || 0)) + '%';
    full.append(bar);
    if ((d.percentFull || 0) >= 90) full.classList.add('high');
    const pc = cell(row, full, 'number');
    pc.append(document.createTextNode(d.percentFull === null ? '' : d.percentFull + ' %'));
    cell(row, d.texts[0], 'number');
    cell(row, d.texts[1], 'number');
    cell(row, d.texts[2], 'number' + (d.weekChange > 0 ? ' grow' : d.weekChange < 0 ? ' shrink' : ''));
    cell(row, d.fullIn.outlook === 'days' ? d.fullIn.days + ' days' : d.fullIn.outlook, 'number');
    cell(row, d.blame.map((b) => b.shown + ' (' + b.changeText + ')').join('; '), 'blame hide-narrow');
    t.tbody.append(row);
  }
  diskPart.append(disks.disks.length ? t.wrap : el('p', 'No disk is recorded at ' + disks.at + '.', 'note'));

  const growPart = section('Top growers from ' + growers.from + ' to ' + growers.to);
  growerTable(growPart, growers);
}

function growerTable(parent, growers) {
  if (!growers.growers.length) {
    note(parent, 'Nothing grew between these periods.');
    return;
  }
  const t = tableOf(['#', 'Place', growers.from, growers.to, 'Change'], [0, 2, 3, 4]);
  growers.growers.forEach((g, i) => {
    const row = el('tr');
    cell(row, i + 1, 'number');
    const parent = g.path.slice(0, g.path.lastIndexOf('\\'));
    cell(row, navLink(g.shown, '/place', { place: parent }), 'name');
    cell(row, g.texts[0], 'number');
    cell(row, g.texts[1], 'number');
    cell(row, g.texts[2], 'number grow');
    t.tbody.append(row);
  });
  parent.append(t.wrap);
}

async function placeView(view, pair, here) {
  const place = here.get('place') || 'R';
  const units = here.get('units') || 'auto';
  unitsBox.value = units;
  const params = { place, from: pair.from, to: pair.to, units };
  if (here.get('sort')) params.sort = here.get('sort');
  if (here.get('order')) params.order = here.get('order');
  const [list, past] = await Promise.all([get('children', params), get('history', { place })]);
  if (view !== shownView) return;
  setTrail(list.trail, '/place', {});
  main.replaceChildren(el('h1', list.place.path === 'R' ? 'All nodes' : list.place.shown));
  const links = el('p', null, 'links');
  links.append(navLink('Growth map of this place', '/map', { place: list.place.path }));
  main.append(links);

  const keys = ['name', 'change', 'to', 'from'];
  const titles = [null, null, list.to, list.from];
  const t = tableOf(list.headings, [1, 2, 3]);
  Array.from(t.head.children).forEach((th, i) => {
    const button = el('button', list.headings[i]);
    button.type = 'button';
    if (titles[i]) button.title = titles[i];
    th.replaceChildren(button);
    if (list.sort === i) th.setAttribute('aria-sort', list.order === 'asc' ? 'ascending' : 'descending');
    button.addEventListener('click', () => {
      const order = list.sort === i ? (list.order === 'asc' ? 'desc' : 'asc') : (i === 0 ? 'asc' : 'desc');
      changeParams({ sort: keys[i], order });
    });
  });
  for (const c of list.children) {
    const row = el('tr');
    cell(row, c.leaf ? el('span', c.shown) : navLink(c.shown, '/place', { place: c.path, units }), 'name');
    cell(row, c.texts[0], 'number' + (c.trend ? ' ' + c.trend : ''));
    cell(row, c.texts[1], 'number');
    cell(row, c.texts[2], 'number');
    t.tbody.append(row);
  }
  const listPart = section('Entries from ' + list.from + ' to ' + list.to);
  if (list.children.length) listPart.append(t.wrap);
  else note(listPart, 'Nothing is recorded below this place at these periods.');

  const pastPart = section('History');
  timeChart(pastPart, [{
    label: list.place.shown,
    data: past.points.map((p) => ({ x: stampTime(p.stamp), y: p.bytes })),
    borderColor: '#2457a6', pointRadius: 2, borderWidth: 2,
  }], 'The size of this place over time');
}

async function mapView(view, pair, here) {
  const place = here.get('place') || 'R';
  const width = Math.max(320, Math.min(1200, main.clientWidth - 8));
  const height = Math.max(240, Math.round(width * (width < 600 ? 1.1 : 0.6)));
  const map = await get('growthmap', { place, from: pair.from, to: pair.to, width, height });
  if (view !== shownView) return;
  setTrail(map.trail, '/map', {});
  main.replaceChildren(el('h1', 'Growth map of ' + (map.place.path === 'R' ? 'all nodes' : map.place.shown)));
  note(main, 'Each place as large as it is at ' + map.to + ', coloured by its change since ' + map.from + '. Click a place to go down.');
  const links = el('p', null, 'links');
  links.append(navLink('The list of this place', '/place', { place: map.place.path }));
  main.append(links);

  const box = el('div');
  box.id = 'map';
  const svg = svgEl('svg', { viewBox: '0 0 ' + map.width + ' ' + map.height, role: 'img' });
  svg.setAttribute('aria-label', 'Growth map');
  const defs = svgEl('defs');
  const hatch = svgEl('pattern', { id: 'hatch', width: 6, height: 6, patternUnits: 'userSpaceOnUse', patternTransform: 'rotate(45)' });
  hatch.append(svgEl('line', { x1: 0, y1: 0, x2: 0, y2: 6, stroke: 'rgba(0,0,0,0.45)', 'stroke-width': 2 }));
  defs.append(hatch);
  svg.append(defs);
  if (!map.rects.length) {
    note(main, 'Nothing is recorded below this place at ' + map.to + '.');
  }
  for (const r of map.rects) {
    const g = svgEl('g');
    const title = svgEl('title');
    title.textContent = r.title + '\n' + map.from + ': ' + (r.texts[0] || 'not recorded') + '\n' + map.to + ': ' + r.texts[1] + '\n' + r.texts[2];
    g.append(title);
    g.append(svgEl('rect', { x: r.x, y: r.y, width: r.w, height: r.h, fill: r.colour }));
    if (r.new) g.append(svgEl('rect', { x: r.x, y: r.y, width: r.w, height: r.h, fill: 'url(#hatch)' }));
    // A name where it fits: 7 pixels a character, about.
    const room = Math.floor((r.w - 6) / 7);
    if (room >= 3 && r.h >= 14) {
      const text = svgEl('text', { x: r.x + 3, y: r.y + 12 });
      text.textContent = r.shown.length > room ? r.shown.slice(0, room - 1) + '\u2026' : r.shown;
      g.append(text);
    }
    if (r.parent || map.place.path === 'R') {
      g.classList.add('zoom');
      g.dataset.path = r.path;
    }
    svg.append(g);
  }
  svg.addEventListener('click', (event) => {
    const target = event.target.closest('g.zoom');
    if (!target) return;
    // The deepest place under the pointer that can be gone into.
    history.pushState(null, '', viewHref('/map', Object.assign(pairParams(), { place: target.dataset.path })));
    show();
  });
  box.append(svg);
  main.append(box);

  const legend = el('div', null, 'legend');
  legend.append(el('span', 'Change:'));
  for (const stop of map.legend) {
    const s = el('span', stop.label, 'swatch');
    s.style.background = stop.colour;
    legend.append(s);
  }
  const fresh = el('span', 'New', 'swatch');
  fresh.style.background = map.newColour;
  legend.append(fresh);
  main.append(legend);

  if (map.vanished.length) {
    const gone = section('Gone since ' + map.from);
    const t = tableOf(['Place', 'Size at ' + map.from], [1]);
    for (const v of map.vanished) {
      const row = el('tr');
      cell(row, v.shown, 'name');
      cell(row, v.text, 'number');
      t.tbody.append(row);
    }
    gone.append(t.wrap);
  }
}

async function diskView(view, pair, here) {
  const path = here.get('path') || '';
  const at = here.get('at') || pair.to;
  const disk = await get('disk', { path, at });
  if (view !== shownView) return;
  setTrail(disk.trail, '/place', {});
  main.replaceChildren(el('h1', 'Disk ' + disk.shown));
  const last = disk.points[disk.points.length - 1];
  const full = disk.fullIn.outlook === 'days'
    ? 'Full in ' + disk.fullIn.days + ' days' + (disk.line ? ', about ' + disk.line.crossing.slice(0, 10) : '')
    : disk.fullIn.outlook === 'never' ? 'Not filling up' : 'Too few readings for a forecast';
  main.append(el('p', full, 'figure'));
  if (last) {
    note(main, 'At ' + last.stamp + ': ' + readable(last.used) + ' used of ' + readable(last.size) + ', ' + readable(last.free) + ' free.');
  }
  const series = [
    { label: 'Used', data: disk.points.map((p) => ({ x: stampTime(p.stamp), y: p.used })), borderColor: '#b02018', pointRadius: 2, borderWidth: 2 },
    { label: 'Size', data: disk.points.map((p) => ({ x: stampTime(p.stamp), y: p.size })), borderColor: '#5b6472', pointRadius: 0, borderWidth: 2 },
  ];
  if (disk.line) {
    series.push({
      label: 'Forecast',
      data: [{ x: stampTime(disk.line.from), y: disk.line.fromBytes }, { x: stampTime(disk.line.crossing), y: disk.line.size }],
      borderColor: '#2457a6', borderDash: [6, 4], pointRadius: 0, borderWidth: 2,
    });
  }
  timeChart(main, series, 'Used space and size over time, with the forecast');
}

// --- Signing in -------------------------------------------------------------------------

function signInForm(message) {
  pairForm.hidden = true;
  trailNav.replaceChildren();
  main.replaceChildren(el('h1', 'Sign in'));
  if (message) main.append(el('p', message, 'error'));
  const form = el('form', null, 'sign-in');
  const user = el('input');
  user.name = 'user';
  user.autocomplete = 'username';
  user.required = true;
  const password = el('input');
  password.type = 'password';
  password.name = 'password';
  password.autocomplete = 'current-password';
  password.required = true;
  const userLabel = el('label', 'User ');
  userLabel.append(user);
  const passwordLabel = el('label', 'Password ');
  passwordLabel.append(password);
  const button = el('button', 'Sign in');
  button.type = 'submit';
  form.append(userLabel, passwordLabel, button);
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const response = await fetch(api + 'session', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ user: user.value, password: password.value }),
      credentials: 'same-origin',
    });
    let body = null;
    try { body = await response.json(); } catch (e) { body = null; }
    if (!response.ok) {
      signInForm((body && body.error) || 'The sign-in failed.');
      return;
    }
    periods = null;
    start();
  });
  main.append(form);
  user.focus();
}

document.getElementById('sign-out').addEventListener('click', async () => {
  await fetch(api + 'session', { method: 'DELETE', credentials: 'same-origin' });
  document.getElementById('account').hidden = true;
  signInForm();
});

// --- Showing what the address names -----------------------------------------------------

async function show() {
  const view = ++shownView;
  clearCharts();
  const here = new URLSearchParams(location.search);
  try {
    if (!periods) await loadPeriods();
    if (!periods.periods.length) {
      pairForm.hidden = true;
      main.replaceChildren(el('h1', 'The network'), el('p', 'No period is recorded yet: run the monitor (volmarks) on a node first.', 'note'));
      return;
    }
    pairForm.hidden = false;
    const pair = currentPair();
    document.getElementById('home').href = viewHref('/', pair);
    const page = location.pathname;
    unitsLabel.hidden = page !== '/place';
    if (page === '/place') await placeView(view, pair, here);
    else if (page === '/map') await mapView(view, pair, here);
    else if (page === '/disk') await diskView(view, pair, here);
    else await overview(view, pair);
  } catch (error) {
    if (view !== shownView) return;
    if (error instanceof ApiFailure && error.status === 401) { signInForm(); return; }
    showError(error.message || String(error));
  }
}

document.addEventListener('click', (event) => {
  const a = event.target.closest('a[data-nav]');
  if (!a || event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey) return;
  event.preventDefault();
  history.pushState(null, '', a.getAttribute('href'));
  show();
});
window.addEventListener('popstate', show);

async function start() {
  try {
    const session = await get('session');
    const account = document.getElementById('account');
    if (session.signIn && !session.user) { signInForm(); return; }
    account.hidden = !session.signIn;
    document.getElementById('user').textContent = session.user || '';
  } catch (error) {
    showError(error.message || String(error));
    return;
  }
  show();
}

start();
