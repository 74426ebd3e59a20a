// The page of xolr4 serve: the running set-ups' controls in the words of
// `xolr4 set`, and their response as the server computes it from the
// plugin's own filters. Every value goes to the server, which checks it as
// `set` does; the page shows what is in force, polled twice a second.
import uPlot from "uplot";

const POLL_MS = 500;
const COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2", "#17becf"];

const app = { state: null, shape: "", plots: {}, sending: {}, editing: null, lastSet: null };
window.xolr4 = app; // read by the browser test

// A token in the address became a cookie; keep it out of the address bar.
if (location.search.includes("token=")) history.replaceState(null, "", location.pathname);

function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === "class") e.className = v;
    else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else if (v !== undefined && v !== null) e.setAttribute(k, v);
  }
  for (const c of children) if (c !== null && c !== undefined) e.append(c);
  return e;
}

async function post(path, body) {
  const r = await fetch(path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  let answer;
  try { answer = await r.json(); } catch { answer = { ok: false, error: `HTTP ${r.status}` }; }
  return answer;
}

function say(setup, text, ok) {
  const m = document.querySelector(`[data-message="${CSS.escape(setup)}"]`);
  if (m) { m.textContent = text; m.className = "message " + (ok ? "done" : "refused"); }
}

// One request per control at a time; while one is out, only the latest
// value waits, so a dragged slider never queues a trail of old values.
function sendSetting(setup, name, value) {
  const key = setup + "|" + name;
  const slot = app.sending[key] || (app.sending[key] = { busy: false, next: null });
  slot.next = value;
  if (slot.busy) return;
  const go = async () => {
    slot.busy = true;
    const v = slot.next;
    slot.next = null;
    const started = performance.now();
    const a = await post("/api/set", { setup, settings: [[name, v]] });
    app.lastSet = { name, value: v, ms: performance.now() - started, ok: a.ok };
    // What set itself said, as in a terminal.
    if (a.ok) say(setup, (a.output || "").trim() || a.changes.map((c) => `${c.control}  ${c.before} -> ${c.after}`).join("\n"), true);
    else say(setup, "refused: " + a.error, false);
    await poll();
    slot.busy = false;
    if (slot.next !== null) go();
  };
  go();
}

async function runCommand(setup, command, drivers) {
  say(setup, `${command}…`, true);
  const a = await post("/api/" + command, { setup, drivers });
  say(setup, (a.output || a.error || "").trim() || command + " done", a.ok);
  await poll();
}

// The cutoff slider runs in log-frequency over the range the server gives,
// the plugin's own.
const STEPS = 1000;
const logRange = (c) => [Math.log(c.min), Math.log(c.max)];
const cutoffToSlider = (hz, c) => {
  const [lo, hi] = logRange(c);
  return Math.round(((Math.log(hz) - lo) / (hi - lo)) * STEPS);
};
const sliderToCutoff = (s, c) => {
  const [lo, hi] = logRange(c);
  return Math.round(Math.exp(lo + (s / STEPS) * (hi - lo)));
};

function controlRow(setup, label, name, kind, control) {
  const inforce = el("span", { class: "inforce", "data-inforce": name });
  let field;
  if (kind === "cutoff" || kind === "level") {
    const range = kind === "cutoff"
      ? el("input", { type: "range", min: 0, max: STEPS, step: 1 })
      : el("input", { type: "range", min: control.min, max: control.max, step: 0.5 });
    const text = el("input", { type: "text", inputmode: "decimal", "aria-label": label });
    range.dataset.control = name;
    text.dataset.control = name;
    range.dataset.kind = kind;
    text.dataset.kind = kind;
    const fromRange = () => (kind === "cutoff" ? String(sliderToCutoff(+range.value, control)) : range.value);
    range.addEventListener("input", () => { text.value = fromRange(); sendSetting(setup, name, fromRange()); });
    text.addEventListener("change", () => sendSetting(setup, name, text.value));
    field = el("div", { class: "field" }, range, text, el("span", {}, kind === "cutoff" ? "Hz" : "dB"));
  } else if (kind === "delay") {
    const text = el("input", { type: "text", "aria-label": label, title: "ms, mm or smp: 0.2ms, 30mm, 4smp" });
    text.dataset.control = name;
    text.dataset.kind = kind;
    text.addEventListener("change", () => sendSetting(setup, name, text.value));
    field = el("div", { class: "field" }, text, el("span", {}, "ms"));
  } else {
    const options = kind === "slope"
      ? [["lr2", "12 dB/oct (LR2)", 0], ["lr4", "24 dB/oct (LR4)", 1]]
      : [["normal", "normal", 0], ["inverted", "inverted", 1]];
    const select = el("select", { "aria-label": label }, ...options.map(([v, t]) => el("option", { value: v }, t)));
    select.dataset.control = name;
    select.dataset.kind = kind;
    select.addEventListener("change", () => sendSetting(setup, name, select.value));
    field = el("div", { class: "field" }, select);
  }
  field.append(inforce);
  return el("div", { class: "row" }, el("label", {}, label), field);
}

function setupCard(s) {
  const card = el("section", { class: "setup", "data-setup": s.name });
  card.append(el("h2", {}, s.description || s.name));
  card.append(el("p", { class: "meta", "data-meta": s.name }));
  card.append(el("div", { "data-notes": s.name }));
  const controls = el("div", { class: "controls" });
  const crossovers = s.instances.filter((i) => !i.follows);
  for (const i of crossovers) {
    const prefix = crossovers.length > 1 ? i.name + " " : "";
    controls.append(controlRow(s.name, prefix + "cutoff", i.name + ":cutoff", "cutoff", s.controls[i.name + ":cutoff"]));
    controls.append(controlRow(s.name, prefix + "slope", i.name + ":slope", "slope", s.controls[i.name + ":slope"]));
  }
  for (const d of s.drivers) {
    const box = el("div", { class: "driver", "data-driver": d.name });
    const level = s.controls[d.level];
    if (d.sharedWith.length) box.append(el("p", { class: "shared" }, "shares its band with " + d.sharedWith.join(", ") + ": they move together"));
    box.append(controlRow(s.name, d.name, d.name + ".level", "level", level));
    box.lastChild.querySelectorAll("[data-control]").forEach((e) => (e.dataset.inforceOf = d.level));
    box.append(controlRow(s.name, "delay", d.name + ".delay", "delay", s.controls[d.delay]));
    box.lastChild.querySelectorAll("[data-control]").forEach((e) => (e.dataset.inforceOf = d.delay));
    if (d.polarity) {
      box.append(controlRow(s.name, "polarity", d.name + ".polarity", "polarity", s.controls[d.polarity]));
      box.lastChild.querySelectorAll("[data-control]").forEach((e) => (e.dataset.inforceOf = d.polarity));
    }
    box.append(el("div", { class: "buttons" },
      el("button", { onclick: () => runCommand(s.name, "mute", [d.name]), "data-action": "mute" }, "mute"),
      el("button", { onclick: () => runCommand(s.name, "solo", [d.name]), "data-action": "solo" }, "solo"),
      el("button", { onclick: () => runCommand(s.name, "unmute", [d.name]), "data-action": "unmute" }, "unmute")));
    controls.append(box);
  }
  // Crossover inputs read their own control; driver inputs read the band's.
  controls.querySelectorAll("[data-control]").forEach((e) => { if (!e.dataset.inforceOf) e.dataset.inforceOf = e.dataset.control; });
  controls.querySelectorAll("[data-inforce]").forEach((e) => {
    const input = e.parentElement.querySelector("[data-control]");
    e.dataset.inforce = input.dataset.inforceOf;
  });
  const buttons = el("div", { class: "buttons" },
    el("button", { onclick: () => runCommand(s.name, "unmute", []), "data-action": "unmute-all" }, "unmute all"),
    el("button", { onclick: () => runCommand(s.name, "identify", []), "data-action": "identify" }, "identify"),
    el("button", { onclick: () => runCommand(s.name, "save", []), "data-action": "save" }, "save"));
  const left = el("div", {}, controls, buttons, el("p", { class: "message", "data-message": s.name }));
  const graphs = el("div", { class: "graphs" },
    el("div", { class: "graph", "data-graph": s.name + "|db" }),
    el("div", { class: "graph", "data-graph": s.name + "|phase" }));
  card.append(el("div", { class: "body" }, left, graphs));
  return card;
}

function shapeOf(state) {
  const names = (list) => (list || []).map((o) => o.name);
  return JSON.stringify(state.setups.map((s) => [s.name, s.instances, s.drivers, names(s.response.outputs),
    names(s.response.measured), names(s.response.measuredSums)]));
}

// The curves in the order of the plot's series: the model's outputs and
// sums, then the measured drivers through the filters and their sums.
function curvesOf(r) {
  return [...r.outputs, ...r.sums, ...(r.measured || []), ...(r.measuredSums || [])];
}

function plotData(s, what) {
  const r = s.response;
  return [r.frequencies, ...curvesOf(r).map((o) => o[what])];
}

function makePlot(s, what, target) {
  const r = s.response;
  const series = [{ label: "Hz" }];
  const colour = (name) => COLOURS[Math.max(0, r.outputs.findIndex((o) => o.name === name)) % COLOURS.length];
  r.outputs.forEach((o, i) => series.push({ label: `${o.name} (${o.position})`, stroke: COLOURS[i % COLOURS.length], width: 1.5 }));
  r.sums.forEach((o, i) => series.push({ label: `sum of input ${o.position}`, stroke: i ? "#777" : "#000", width: 2.5, dash: [6, 4] }));
  // Measured: the driver's own colour, lighter, dotted.
  (r.measured || []).forEach((o) => series.push({ label: `measured ${o.name} (${o.position})`, stroke: colour(o.name) + "99", width: 1.5, dash: [2, 3] }));
  (r.measuredSums || []).forEach((o, i) => series.push({ label: `measured sum of input ${o.position}`, stroke: i ? "#7779" : "#0009", width: 2.5, dash: [2, 3] }));
  const width = Math.max(280, target.clientWidth || 600);
  return new uPlot({
    title: what === "db" ? "magnitude (dB)" : "phase (degrees)",
    width, height: Math.round(Math.min(320, width * 0.55)),
    scales: { x: { distr: 3 }, y: what === "db" ? { range: [-42, 12] } : { range: [-180, 180] } },
    axes: [{ values: (u, ticks) => ticks.map((t) => (t >= 1000 ? t / 1000 + "k" : t)) }, {}],
    series,
  }, plotData(s, what), target);
}

function updateSetup(s) {
  const meta = document.querySelector(`[data-meta="${CSS.escape(s.name)}"]`);
  meta.textContent = `${s.name} · ${s.state}${s.rate ? " at " + s.rate + " Hz" : ""}${s.layout ? " · " + s.layout : ""}${s.tweeterFloor ? " · tweeter floor " + s.tweeterFloor + " Hz" : ""} · ${s.file || "not from an installed drop-in"}`;
  const notes = document.querySelector(`[data-notes="${CSS.escape(s.name)}"]`);
  notes.replaceChildren(...s.notes.map((n) => el("p", { class: "note warn" }, n)),
    ...(s.response.measuredFrom ? [el("p", { class: "note measured" }, s.response.measuredFrom)] : []));
  const card = document.querySelector(`[data-setup="${CSS.escape(s.name)}"]`);
  card.querySelectorAll("[data-control]").forEach((e) => {
    const c = s.controls[e.dataset.inforceOf];
    if (!c || e === document.activeElement || e.dataset.dragging) return;
    const kind = e.dataset.kind;
    if (kind === "cutoff") e.value = e.type === "range" ? cutoffToSlider(c.value, c) : String(Math.round(c.value * 100) / 100);
    else if (kind === "level" || kind === "delay") e.value = String(c.value);
    else if (kind === "slope") e.value = c.value > 0.5 ? "lr4" : "lr2";
    else if (kind === "polarity") e.value = c.value > 0.5 ? "inverted" : "normal";
  });
  card.querySelectorAll("[data-inforce]").forEach((e) => {
    const c = s.controls[e.dataset.inforce];
    e.textContent = c ? "in force: " + c.text : "";
  });
  for (const d of s.drivers) {
    const box = card.querySelector(`[data-driver="${CSS.escape(d.name)}"]`);
    box.classList.toggle("muted", !!(s.controls[d.level] && s.controls[d.level].mutedFrom !== undefined));
  }
  if (!s.response.frequencies) return;
  for (const what of ["db", "phase"]) {
    const key = s.name + "|" + what;
    const target = card.querySelector(`[data-graph="${CSS.escape(key)}"]`);
    if (!app.plots[key]) app.plots[key] = makePlot(s, what, target);
    else app.plots[key].setData(plotData(s, what), false);
  }
}

function render(state) {
  const shape = shapeOf(state);
  const main = document.getElementById("setups");
  if (shape !== app.shape) {
    for (const p of Object.values(app.plots)) p.destroy();
    app.plots = {};
    main.replaceChildren(...state.setups.map(setupCard));
    if (!state.setups.length) main.append(el("p", {}, "No xolr4 set-up is running in this PipeWire."));
    app.shape = shape;
  }
  state.setups.forEach(updateSetup);
  // What status says of the DAC guards and the set-ups that cannot run:
  // anything but a guard in force is a warning.
  const missing = document.getElementById("missing");
  const guards = (state.guards || []).map((g) =>
    el("p", { class: "note " + (g.state === "on" ? "calm" : "warn"), "data-guard": g.setup, "data-state": g.state },
      `DAC guard of ${g.setup}: ${g.text}`));
  const lines = [state.unguarded, state.missing].filter((w) => w)
    .map((w) => el("p", { class: "note warn", "data-warning": w === state.missing ? "missing" : "unguarded" }, w.trim()));
  missing.hidden = !guards.length && !lines.length;
  missing.replaceChildren(...lines, ...guards);
}

async function poll() {
  const link = document.getElementById("link");
  try {
    const r = await fetch("/api/state", { cache: "no-store" });
    const state = await r.json();
    if (!state.ok) throw new Error(state.error);
    app.state = state;
    app.polled = performance.now();
    render(state);
    link.textContent = "live";
    link.className = "link";
  } catch (e) {
    link.textContent = "no answer: " + e.message;
    link.className = "link down";
  }
}

// A slider being dragged keeps the value under the finger.
document.addEventListener("pointerdown", (e) => { if (e.target.dataset && e.target.type === "range") e.target.dataset.dragging = "1"; });
document.addEventListener("pointerup", () => document.querySelectorAll("[data-dragging]").forEach((e) => delete e.dataset.dragging));
window.addEventListener("resize", () => {
  for (const [key, p] of Object.entries(app.plots)) {
    const w = Math.max(280, p.root.parentElement.clientWidth);
    p.setSize({ width: w, height: Math.round(Math.min(320, w * 0.55)) });
  }
});

poll();
setInterval(poll, POLL_MS);
