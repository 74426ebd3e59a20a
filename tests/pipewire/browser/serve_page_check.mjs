// The serve page in Debian's chromium, headless, against a serve attached to
// a private PipeWire (started by tests/pipewire/live_serve_check.py, which
// passes everything in the environment). Prints one JSON object of what it
// measured; exits 1 after naming each failure.
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { join } from "node:path";

const env = process.env;
const XOLR4 = env.XOLR4_BINARY;
const URL = env.SERVE_URL; // http://127.0.0.1:PORT/
const OPEN_URL = env.SERVE_OPEN_URL; // the same server off loopback, without its token
const SINK = env.SERVE_SINK;
const failures = [];
const measured = {};
const expect = (ok, what) => { if (!ok) { failures.push(what); console.error("  FAIL: " + what); } };

function status() {
  return execFileSync(XOLR4, ["status", SINK], { env, encoding: "utf8", timeout: 20000 });
}
// "    cutoff      2500 Hz" lines of status: symbol -> its text.
function controls() {
  const out = {};
  for (const m of status().matchAll(/^ {4}(\w+) +(.+?)\s*$/gm)) out[m[1]] = m[2];
  return out;
}
async function until(what, ready, seconds = 5) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const v = await ready();
    if (v) return v;
    if (Date.now() > end) { expect(false, what + " within " + seconds + " s"); return null; }
    await new Promise((r) => setTimeout(r, 20));
  }
}

// "  instance NAME" and its "    cutoff  2500 Hz" lines: NAME -> symbol -> text.
function instances() {
  const out = {};
  let current = null;
  for (const line of status().split("\n")) {
    const i = line.match(/^ {2}instance (\S+)/);
    if (i) { current = out[i[1]] = {}; continue; }
    const c = line.match(/^ {4}(\w+) +(.+?)\s*$/);
    if (c && current) current[c[1]] = c[2];
  }
  return out;
}

// Where a drawn magnitude curve crosses -6.02 dB (the Linkwitz-Riley point),
// read from the data the page hands its plot, interpolated on the log axis.
async function drawnCrossing(page, outputName) {
  return page.evaluate(({ name, sink }) => {
    const plot = window.xolr4.plots[sink + "|db"];
    const index = plot.series.findIndex((s) => s.label && s.label.startsWith(name + " ("));
    const f = plot.data[0], y = plot.data[index];
    for (let i = 1; i < f.length; i++) {
      const a = y[i - 1] + 6.0206, b = y[i] + 6.0206;
      if (a * b <= 0 && a !== b) {
        const t = a / (a - b);
        return Math.exp(Math.log(f[i - 1]) + t * (Math.log(f[i]) - Math.log(f[i - 1])));
      }
    }
    return null;
  }, { name: outputName, sink: SINK });
}

// The drawn magnitude of a curve (its label up to " (") at the plotted
// frequency nearest `hz`.
async function drawnAt(page, outputName, hz) {
  return page.evaluate(({ name, hz, sink }) => {
    const plot = window.xolr4.plots[sink + "|db"];
    const index = plot.series.findIndex((s) => s.label && s.label.startsWith(name + " ("));
    if (index < 0) return null;
    const f = plot.data[0];
    let best = 0;
    for (let i = 0; i < f.length; i++) if (Math.abs(Math.log(f[i] / hz)) < Math.abs(Math.log(f[best] / hz))) best = i;
    return plot.data[index][best];
  }, { name: outputName, hz, sink: SINK });
}

// On a phone's screen: the graphs above the controls, and nothing wider
// than the screen. Keeps a screenshot beside `path`.
async function checkPhone(page, path) {
  await page.setViewportSize({ width: 390, height: 844 });
  await page.waitForTimeout(300);
  const layout = await page.evaluate((sink) => {
    const card = document.querySelector(`[data-setup="${CSS.escape(sink)}"]`);
    const graphs = card.querySelector(".graphs").getBoundingClientRect();
    const controls = card.querySelector(".controls").getBoundingClientRect();
    let widest = 0;
    for (const e of card.querySelectorAll("input, select, button, .graph, .u-legend")) {
      widest = Math.max(widest, e.getBoundingClientRect().right);
    }
    return { scrollWidth: document.documentElement.scrollWidth, graphsBottom: graphs.bottom,
      controlsTop: controls.top, widest };
  }, SINK);
  measured.phone = layout;
  expect(layout.scrollWidth <= 390, "the page is " + layout.scrollWidth + " px wide on a 390 px screen");
  expect(layout.widest <= 390, "a control or graph reaches " + layout.widest + " px on a 390 px screen");
  expect(layout.graphsBottom <= layout.controlsTop, "on a phone the graphs do not come before the controls: " + JSON.stringify(layout));
  await page.screenshot({ path, fullPage: true });
  // What the phone shows of the set-up first: its graphs.
  await page.evaluate((sink) => document.querySelector(`[data-setup="${CSS.escape(sink)}"]`).scrollIntoView(), SINK);
  await page.screenshot({ path: path.replace(/\.png$/, "-screen.png") });
  await page.setViewportSize({ width: 1280, height: 1000 });
}

const launch = (profile) => chromium.launchPersistentContext(profile, {
  executablePath: env.CHROMIUM,
  headless: true,
  args: ["--no-sandbox", "--no-first-run", "--disable-gpu", "--disable-extensions"],
  viewport: { width: 1280, height: 1000 },
});

// A three-way set-up with its drivers measured (with the crossover off, as
// flat drivers at half level): every driver and curve shown, the all-pass
// kept with its crossover, the measured curves following the filters.
async function threeWay() {
  const profile = mkdtempSync(join(env.SERVE_TMP, "chromium-profile-"));
  const context = await launch(profile);
  try {
    const page = await context.newPage();
    page.setDefaultTimeout(10000);
    await page.goto(URL);
    for (const d of ["woofer", "mid", "tweeter"]) await page.waitForSelector(`[data-setup="${SINK}"] [data-driver="${d}"]`);
    await page.waitForFunction((sink) => window.xolr4.plots[sink + "|db"], SINK);
    const labels = await page.evaluate((sink) => window.xolr4.plots[sink + "|db"].series.map((s) => s.label), SINK);
    measured.labels = labels;
    for (const l of ["woofer (FL)", "mid (FR)", "tweeter (RL)", "sum of input MONO", "measured woofer (FL)",
      "measured mid (FR)", "measured tweeter (RL)", "measured sum of input MONO"]) {
      expect(labels.includes(l), "no curve '" + l + "' drawn: " + labels.join(", "));
    }
    // Both crossovers have controls; the all-pass that follows one has none.
    for (const c of ["split1:cutoff", "split2:cutoff"]) {
      expect(await page.locator(`[data-setup="${SINK}"] input[type=text][data-control="${c}"]`).count() === 1, "no field for " + c);
    }
    expect(await page.locator(`[data-setup="${SINK}"] [data-control^="allpass"]`).count() === 0, "the all-pass has controls of its own");
    // The guard install wrote: status's words on the page.
    const guard = await page.locator(`#missing [data-guard]`).first();
    measured.guard = await guard.getAttribute("data-state");
    expect(measured.guard && measured.guard !== "on", "the page shows no guard state but 'on': " + measured.guard);
    expect(status().includes((await guard.textContent()).trim().split("\n")[0]), "the page's guard note is not status's");

    const crossings = async () => ({ woofer: await drawnCrossing(page, "woofer"), tweeter: await drawnCrossing(page, "tweeter") });
    let c = await crossings();
    expect(Math.abs(c.woofer / 500 - 1) < 0.01 && Math.abs(c.tweeter / 3000 - 1) < 0.01, "drawn -6 dB points " + JSON.stringify(c));
    // Each measured driver, flat at half level, is its band 6.02 dB down.
    const checkMeasured = async (what) => {
      for (const d of ["woofer", "mid", "tweeter"]) {
        for (const hz of [100, 500, 1500, 3000, 8000]) {
          const model = await drawnAt(page, d, hz), meas = await drawnAt(page, "measured " + d, hz);
          if (model > -60) expect(Math.abs(meas - (model - 6.0206)) < 0.02, `${what}: measured ${d} at ${hz} Hz is ${meas} dB, the band ${model} dB`);
        }
      }
    };
    await checkMeasured("at 500 Hz and 3 kHz");
    // The upper crossover moved from the page: its all-pass follows, as set
    // keeps it, and the drawn and measured curves move with it.
    const field = page.locator(`[data-setup="${SINK}"] input[type=text][data-control="split2:cutoff"]`);
    await field.fill("3500");
    await field.press("Enter");
    await until("status showing split2 and allpass2 at 3500 Hz", () => {
      const i = instances();
      return i.split2 && i.split2.cutoff === "3500 Hz" && i.allpass2 && i.allpass2.cutoff === "3500 Hz";
    });
    await until("the page drawing the tweeter's new crossover", async () => Math.abs((await drawnCrossing(page, "tweeter")) / 3500 - 1) < 0.01);
    await checkMeasured("at 500 Hz and 3.5 kHz");
    // The installed set-up that cannot run, as status names it.
    const missing = page.locator('#missing [data-warning="missing"]');
    expect(await missing.count() === 1 && (await missing.textContent()).includes(env.SERVE_STRANDED),
      "the page shows no note of the set-up whose plugin is missing");
    await page.screenshot({ path: env.SERVE_SCREENSHOT, fullPage: true });
    await checkPhone(page, env.SERVE_SCREENSHOT.replace(/\.png$/, "-phone.png"));
    // A tweeter crossed near its floor (1500 Hz): a note while it lasts.
    const notes = page.locator(`[data-notes="${SINK}"]`);
    expect(!(await notes.textContent()).includes("near its floor"), "a note of the floor at 3500 Hz");
    await field.fill("1700");
    await field.press("Enter");
    await until("the note of the tweeter near its floor", async () =>
      (await notes.textContent()).includes("tweeter is crossed at 1700 Hz, near its floor of 1500 Hz"));
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

if (env.SERVE_CASE === "three-way") {
  await threeWay();
  console.log(JSON.stringify(measured));
  process.exit(failures.length ? 1 : 0);
}

const profile = mkdtempSync(join(env.SERVE_TMP, "chromium-profile-"));
const context = await launch(profile);
try {
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  // Nothing is fetched from anywhere but the server: a Pi on a bench has no internet.
  const elsewhere = [];
  page.on("request", (r) => { if (!r.url().startsWith(URL)) elsewhere.push(r.url()); });
  await page.goto(URL);
  // Both drivers of each side, by the names new recorded.
  for (const d of ["left.woofer", "left.tweeter", "right.woofer", "right.tweeter"]) {
    await page.waitForSelector(`[data-driver="${d}"]`);
  }
  await page.waitForFunction(() => window.xolr4.plots && Object.keys(window.xolr4.plots).length === 2);
  expect((await page.locator("#missing").textContent()).includes("DAC guard"), "the page shows no note of the DAC guard off");

  // The cutoff typed into the page: in force as status reads it, and the
  // drawn -6 dB points of woofer and tweeter move there.
  const before = controls();
  expect(before.cutoff === "2000 Hz", "cutoff before: " + before.cutoff);
  const field = page.locator('input[type=text][data-control="xo:cutoff"]');
  await field.fill("2500");
  const t0 = Date.now();
  await field.press("Enter");
  await until("status showing cutoff 2500 Hz", () => controls().cutoff === "2500 Hz");
  measured.pageToStatusMs = Date.now() - t0;
  await page.waitForFunction(() => window.xolr4.lastSet && window.xolr4.lastSet.value === "2500");
  measured.setRoundTripMs = await page.evaluate(() => window.xolr4.lastSet.ms);
  await until("the page drawing the new cutoff", async () => {
    const f = await drawnCrossing(page, "left.woofer");
    return f && Math.abs(f / 2500 - 1) < 0.01;
  });
  for (const d of ["left.woofer", "left.tweeter", "right.woofer", "right.tweeter"]) {
    const f = await drawnCrossing(page, d);
    expect(f && Math.abs(f / 2500 - 1) < 0.01, `${d} drawn -6 dB at ${f} Hz, not 2500`);
  }

  // The slider, moved by keys as on a phone by a finger: each step is sent,
  // and the last one is in force as the page shows it.
  const slider = page.locator('input[type=range][data-control="xo:cutoff"]');
  await slider.focus();
  for (let i = 0; i < 10; i++) await slider.press("ArrowLeft");
  const shown = await field.inputValue();
  expect(Number(shown) < 2500, "the slider moved the cutoff to " + shown);
  await until("status showing the slider's cutoff", () => controls().cutoff === shown + " Hz");
  await field.fill("2500");
  await field.press("Enter");
  await until("status showing cutoff 2500 Hz again", () => controls().cutoff === "2500 Hz");

  // A value refused by set's own checks: the page says why, nothing changes.
  await field.fill("9000");
  await field.press("Enter");
  const message = page.locator(`[data-message="${SINK}"]`);
  await until("the refusal shown", async () => (await message.textContent()).includes("out of"));
  expect(controls().cutoff === "2500 Hz", "a refused cutoff changed the value in force");

  // Set from a terminal: the page follows.
  const t1 = Date.now();
  execFileSync(XOLR4, ["set", SINK, "left.tweeter.level", "-4.5"], { env, timeout: 20000 });
  await until("the page showing the level set in the terminal", async () =>
    (await page.locator('[data-inforce="xo:highLevel"]').first().textContent()).includes("-4.5 dB"));
  measured.terminalToPageMs = Date.now() - t1;

  // Mute and unmute from the page give back exactly the levels of before.
  const levels = controls();
  await page.locator('[data-driver="left.woofer"] [data-action="mute"]').click();
  await until("status showing the woofer muted", () => controls().lowLevel.startsWith("-60 dB"));
  // The page follows: the level in force, and the woofer's curve gone.
  const inForceLow = () => page.locator('[data-inforce="xo:lowLevel"]').first().textContent();
  await until("the page showing the woofer muted", async () => (await inForceLow()).includes("-60 dB"));
  await until("the woofer's curve silent", async () => (await drawnAt(page, "left.woofer", 100)) < -250);
  await page.locator('[data-driver="left.woofer"] [data-action="unmute"]').click();
  await until("the levels of before back", () => {
    const now = controls();
    return now.lowLevel === levels.lowLevel && now.highLevel === levels.highLevel;
  });

  await until("the page showing the levels of before", async () =>
    (await inForceLow()).startsWith("in force: " + levels.lowLevel));
  await until("the woofer's curve back", async () => Math.abs(await drawnAt(page, "left.woofer", 100)) < 0.1);
  await page.screenshot({ path: env.SERVE_SCREENSHOT, fullPage: true });
  expect(elsewhere.length === 0, "the page fetched from elsewhere: " + elsewhere.join(" "));
  await checkPhone(page, env.SERVE_SCREENSHOT.replace(/\.png$/, "-phone.png"));

  // Another origin (localhost is not 127.0.0.1 to a browser) cannot change
  // anything, neither with a JSON request nor with a form-like one.
  const other = await context.newPage();
  const port = new globalThis.URL(URL).port;
  await other.goto(`http://localhost:${port}/`);
  const tries = await other.evaluate(async ({ target, sink }) => {
    const body = JSON.stringify({ setup: sink, settings: [["cutoff", "1000"]] });
    const out = [];
    try {
      const r = await fetch(target + "api/set", { method: "POST", headers: { "Content-Type": "application/json" }, body });
      out.push("json:" + r.status);
    } catch (e) { out.push("json:blocked"); }
    try {
      await fetch(target + "api/set", { method: "POST", mode: "no-cors", headers: { "Content-Type": "text/plain" }, body });
      out.push("plain:sent");
    } catch (e) { out.push("plain:blocked"); }
    return out;
  }, { target: URL, sink: SINK });
  measured.crossOrigin = tries;
  expect(tries[0] === "json:blocked", "a cross-origin JSON request was not blocked: " + tries[0]);
  expect(controls().cutoff === "2500 Hz", "a request from another origin changed the cutoff");

  // Off loopback without the token: refused, the page says why.
  if (OPEN_URL) {
    const open = await context.newPage();
    const r = await open.goto(OPEN_URL);
    measured.withoutToken = r.status();
    expect(r.status() === 401, "off loopback without the token: HTTP " + r.status());
    const w = await open.goto(OPEN_URL + "?token=" + env.SERVE_TOKEN);
    expect(w.status() === 200, "off loopback with the token: HTTP " + w.status());
    await open.waitForSelector('[data-driver="left.tweeter"]');
  }
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(JSON.stringify(measured));
process.exit(failures.length ? 1 : 0);
