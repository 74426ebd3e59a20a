"""xolr4 serve on a stereo set-up running in a private PipeWire standing in
for a user's session (tests/pipewire/live_session.py).

Without a browser: the routes (only GET reads, only POST changes, with a
JSON body), the Host check, the token off loopback, and values refused by
set's own checks with nothing changed. Then Debian's chromium, headless and
with a fresh profile in the temporary folder, driven by playwright-core
(tests/pipewire/browser/serve_page_check.mjs): both drivers of each side shown, a
cutoff typed in is in force as status reads it and drawn, a level set in a
terminal followed, mute and unmute give back exactly the levels of before
(solo, unmute and save through the routes without the browser),
another origin and a request without the token are refused, and on a
phone's screen the graphs come first and nothing is wider than the screen.
Then a three-way installed beside it (its DAC guard not in force yet, as
status says) and a set-up whose plugin is nowhere: after PipeWire's restart
a second serve with the three-way's drivers measured (flat, at half level,
with the crossover off) shows its three drivers, both crossovers and no
control of the all-pass, which follows its crossover when the page moves it;
the measured curves 6 dB under the bands, the guard's state and the missing
plugin as notes, and a note when the tweeter is crossed near its floor.
Keeps the screenshots (laptop and phone) in the build folder.

usage: live_serve_check.py XOLR4_BINARY LV2_PATH STEREO_CONF BROWSER_DIR SCREENSHOT [--keep]
"""

import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import setup_splits_check as pc  # noqa: E402
import live_session as ls  # noqa: E402
from collected_failures import Checks  # noqa: E402

DEADLINE_SECONDS = 170.0
SINK = "xolr4_stereo_2way"
BROWSER_SECONDS = 120.0
SYMBOLS = ("cutoff", "slope", "lowLevel", "highLevel", "lowDelay", "highDelay", "invertHigh")


def start_serve(session, binary, args):
    """xolr4 serve ARGS; returns (port, token or None) from what it printed."""
    log = os.path.join(session.root, "serve-%d.log" % len(pc._started))
    out = open(log, "w")
    proc = subprocess.Popen([binary, "serve", "--port", "0"] + args, env=session.env,
                            stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            start_new_session=True)
    pc._started.append(("xolr4 serve", proc))

    def address():
        with open(log) as f:
            m = re.search(r"http://[^:]+:(\d+)/(\?token=([0-9a-f]+))?", f.read())
        return m and (int(m.group(1)), m.group(3))

    return session.wait_for("xolr4 serve's address", address, [("xolr4 serve", proc)])


def request(port, method, path, body=None, headers=None):
    """(status, decoded JSON or text) of one request to 127.0.0.1:port."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    h = {"Host": "127.0.0.1:%d" % port}
    h.update(headers or {})
    if body is not None and "Content-Type" not in h:
        h["Content-Type"] = "application/json"
    data = body if isinstance(body, (bytes, str)) or body is None else json.dumps(body)
    conn.request(method, path, body=data, headers=h)
    r = conn.getresponse()
    text = r.read().decode()
    conn.close()
    try:
        return r.status, json.loads(text), r
    except ValueError:
        return r.status, text, r


def controls(session, binary):
    out = session.xolr4(binary, ["status", SINK]).stdout
    return dict(re.findall(r"^ {4}(\w+) +(.+?)\s*$", out, re.M))


def check_server(checks, session, binary, port, conf):
    before = controls(session, binary)
    started = time.monotonic()
    status, state, _ = request(port, "GET", "/api/state")
    print("GET /api/state: %.0f ms" % ((time.monotonic() - started) * 1000))
    checks.expect(status == 200 and state["setups"][0]["name"] == SINK,
                  "GET /api/state: %r" % status)
    # Copied in by hand, not installed: no DAC guard, which the page names.
    checks.expect("DAC guard of xolr4-stereo-2way: off" in state.get("unguarded", ""),
                  "no note of the DAC guard off: %r" % state.get("unguarded"))
    drivers = [d["name"] for d in state["setups"][0]["drivers"]]
    checks.expect(drivers == ["left.woofer", "left.tweeter", "right.woofer", "right.tweeter"],
                  "drivers: %r" % drivers)
    for method, path, body, headers, want in [
            ("PUT", "/api/set", {}, {}, 405),
            ("DELETE", "/", None, {}, 405),
            ("GET", "/api/set", None, {}, 405),
            ("GET", "/api/mute", None, {}, 405),
            ("GET", "/etc/passwd", None, {}, 404),
            ("GET", "/../../etc/passwd", None, {}, 404),
            ("POST", "/api/set", '{"setup"', {}, 400),
            ("POST", "/api/set", "setup=x", {"Content-Type": "text/plain"}, 415),
            ("POST", "/api/set", {"setup": SINK, "settings": [["cutoff", "1000"]]},
             {"Host": "attacker.example:%d" % port}, 421),
            ("POST", "/api/set", {"setup": SINK, "settings": [["cutoff", "1000"]]},
             {"Origin": "http://attacker.example"}, 403),
            ("POST", "/api/set", {"setup": SINK, "settings": [["cutoff", "1000"]]},
             {"Sec-Fetch-Site": "cross-site"}, 403),
            ("POST", "/api/shutdown", {}, {}, 404),
            ("POST", "/api/set", "[" * 100000, {}, 413),
            ("POST", "/api/set", "[" * 30000 + "]" * 30000, {}, 400),
            ("POST", "/api/mute", {"setup": SINK, "drivers": ["--force"]}, {}, 400),
            ("POST", "/api/mute", {"setup": SINK, "drivers": ["../../x"]}, {}, 400),
            ("POST", "/api/solo", {"setup": SINK, "drivers": []}, {}, 400),
            ("POST", "/api/save", {"setup": "/etc/passwd"}, {}, 400)]:
        got, answer, _ = request(port, method, path, body, headers)
        checks.expect(got == want, "%s %s %r: HTTP %d, not %d (%r)"
                      % (method, path, headers, got, want, answer))
    # Values set's own checks refuse: each says why and changes nothing.
    for name, value, words in [
            ("cutoff", "nan", "cutoff"),
            ("cutoff", "1e400", "cutoff"),
            ("cutoff", 1e308, "cutoff"),
            ("cutoff", "20", "range"),
            ("left.tweeter.level", "13", "range"),
            ("left.tweeter.level", "-inf", "level"),
            ("left.woofer.polarity", "inverted", "low band"),
            ("left.supertweeter.level", "-3", "no driver"),
            ("xo:nothing", "1", "no control"),
            ("slope", "36", "slope")]:
        got, answer, _ = request(port, "POST", "/api/set",
                                 {"setup": SINK, "settings": [["left.tweeter.level", "-2"],
                                                              [name, value]]})
        checks.expect(got == 400 and words in answer.get("error", "")
                      and "nothing was changed" in answer["error"],
                      "%s %r: HTTP %d %r" % (name, value, got, answer))
    checks.expect(controls(session, binary) == before,
                  "refused values changed something: %r" % controls(session, binary))
    # A value set's words take: in force as status reads it.
    got, answer, _ = request(port, "POST", "/api/set",
                             {"setup": SINK, "settings": [["tweeter.delay", "34.3mm"]]})
    checks.expect(got == 200 and controls(session, binary)["highDelay"].startswith("0.1 ms"),
                  "tweeter.delay 34.3mm: %r %r" % (answer, controls(session, binary)))
    request(port, "POST", "/api/set", {"setup": SINK, "settings": [["tweeter.delay", "0"]]})
    # Solo and unmute as the commands do them; save writes the installed file,
    # keeps the one before and says which it wrote.
    levels = controls(session, binary)
    got, answer, _ = request(port, "POST", "/api/solo", {"setup": SINK, "drivers": ["tweeter"]})
    now = controls(session, binary)
    checks.expect(got == 200 and now["lowLevel"].startswith("-60 dB")
                  and now["highLevel"] == levels["highLevel"], "solo tweeter: %r %r" % (answer, now))
    got, answer, _ = request(port, "POST", "/api/unmute", {"setup": SINK})
    checks.expect(got == 200 and controls(session, binary) == levels,
                  "unmute after solo: %r %r" % (answer, controls(session, binary)))
    request(port, "POST", "/api/set", {"setup": SINK, "settings": [["cutoff", "2100"]]})
    got, answer, _ = request(port, "POST", "/api/save", {"setup": SINK})
    installed = os.path.join(session.dropin_dir, os.path.basename(conf))
    with open(installed) as f:
        saved = f.read()
    checks.expect(got == 200 and installed in answer.get("output", "")
                  and '"cutoff"     = 2100.0' in saved and os.path.exists(installed + ".~1~"),
                  "save: %r" % answer)
    request(port, "POST", "/api/set", {"setup": SINK, "settings": [["cutoff", "2000"]]})
    # Identify plays into every output in turn and leaves each value as it
    # was (the delays' sample counts name the rate, which playing sets).
    def values():
        return {k: v.split(" (")[0] for k, v in controls(session, binary).items()
                if k in SYMBOLS}
    before = values()
    got, answer, _ = request(port, "POST", "/api/identify", {"setup": SINK})
    checks.expect(got == 200 and "left tweeter: output FR" in answer.get("output", "")
                  and values() == before, "identify: %r %r %r" % (answer, before, values()))


def check_token(checks, session, binary):
    """Off loopback: nothing read or changed without the token."""
    port, token = start_serve(session, binary, ["--listen", "0.0.0.0"])
    checks.expect(token is not None and len(token) == 32, "no token printed off loopback")
    for headers, want in [({}, 401), ({"Authorization": "Bearer " + "0" * 32}, 401),
                          ({"Authorization": "Bearer " + token}, 200),
                          ({"Cookie": "xolr4_token=" + token}, 200)]:
        got, _, _ = request(port, "GET", "/api/state", None, headers)
        checks.expect(got == want, "off loopback, %r: HTTP %d, not %d" % (headers, got, want))
    got, _, _ = request(port, "POST", "/api/set",
                        {"setup": SINK, "settings": [["cutoff", "1000"]]})
    checks.expect(got == 401, "off loopback, a change without the token: HTTP %d" % got)
    got, _, r = request(port, "GET", "/?token=" + token)
    checks.expect(got == 200 and "HttpOnly" in (r.getheader("Set-Cookie") or ""),
                  "the token in the address gives no cookie")
    return port, token


THREE_WAY_SINK = "xolr4_3way_lr4"
THREE_WAY_DRIVERS = ("woofer", "mid", "tweeter")
STRANDED = "xolr4-stranded.conf"
ABSENT_URI = "urn:xolr4-test:absent"


def write_flat_driver(path, level):
    """A WAV impulse response of an ideal driver: flat, at `level`, at t=0."""
    import struct
    import wave
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(48000)
        samples = [0] * 4096
        samples[0] = int(level * 32767)
        w.writeframes(struct.pack("<%dh" % len(samples), *samples))


def install_three_way(checks, session, binary, port):
    """Installs a three-way beside the stereo set-up: its DAC guard, written
    while WirePlumber runs, is not in force yet, as status and the page say."""
    conf = os.path.join(session.root, "xolr4-3way.conf")
    r = session.xolr4(binary, ["new", "3way", "--target", ls.TEST_SINK, "--tweeter-min", "1500",
                               "-o", conf])
    checks.expect(r.returncode == 0, "new 3way: %r" % r.stderr)
    r = session.xolr4(binary, ["install", conf])
    print("$ xolr4 install xolr4-3way.conf  -> %d\n%s%s" % (r.returncode, r.stdout, r.stderr))
    checks.expect(r.returncode == 0, "install of the three-way: exit %d" % r.returncode)
    # And a set-up that cannot run: one of its plugins is nowhere (it loads
    # with nofail, so PipeWire starts without it).
    r = session.xolr4(binary, ["new", "mono", "--target", ls.TEST_SINK, "--name", "xolr4_stranded"])
    with open(os.path.join(session.dropin_dir, STRANDED), "w") as f:
        f.write(r.stdout.replace("nodes = [", 'nodes = [\n{ type = lv2 name = absent plugin = "%s" }'
                                 % ABSENT_URI, 1))
    _, state, _ = request(port, "GET", "/api/state")
    guards = {g["setup"]: g for g in state.get("guards", [])}
    said = session.xolr4(binary, ["status"]).stdout
    guard = guards.get("xolr4-3way")
    checks.expect(guard is not None and guard["state"] == "not in force yet"
                  and ("DAC guard of xolr4-3way: " + guard["text"]) in said,
                  "the guard before WirePlumber's restart: %r, status %r" % (guard, said))


def check_three_way(checks, session, binary, browser_dir, env, screenshot):
    """A second serve with the three-way's drivers measured, in the browser."""
    files = []
    for d in THREE_WAY_DRIVERS:
        path = os.path.join(session.root, d + ".wav")
        write_flat_driver(path, 0.5)
        files.append("%s=%s" % (d, path))
    r = session.xolr4(binary, ["serve", "--sink", "nothing", "--crossover-off", "--t0", "0"]
                      + files)
    checks.expect(r.returncode == 1 and "no xolr4 set-up 'nothing'" in r.stderr,
                  "serve measuring a set-up not running: exit %d %r" % (r.returncode, r.stderr))
    r = session.xolr4(binary, ["serve", "--sink", THREE_WAY_SINK, "--crossover-off", "--t0", "0",
                               "subwoofer=" + files[0].split("=")[1]])
    checks.expect(r.returncode == 1 and "no driver 'subwoofer'" in r.stderr,
                  "serve measuring a driver the set-up has not: exit %d %r"
                  % (r.returncode, r.stderr))
    port, _ = start_serve(session, binary, ["--sink", THREE_WAY_SINK, "--crossover-off",
                                            "--t0", "0"] + files)
    _, state, _ = request(port, "GET", "/api/state")
    three = [s for s in state["setups"] if s["name"] == THREE_WAY_SINK]
    checks.expect(STRANDED in state.get("missing", "") and ABSENT_URI in state["missing"],
                  "the set-up whose plugin is missing: %r" % state.get("missing"))
    checks.expect(three and len(three[0]["response"].get("measured", [])) == 3
                  and len(three[0]["response"].get("measuredSums", [])) == 1,
                  "the three-way's measured curves: %r" % (three and three[0]["response"].keys()))
    env = dict(env)
    env.update({"SERVE_CASE": "three-way", "SERVE_URL": "http://127.0.0.1:%d/" % port,
                "SERVE_SINK": THREE_WAY_SINK, "SERVE_STRANDED": STRANDED,
                "SERVE_SCREENSHOT": screenshot.replace(".png", "-3way.png")})
    run_browser(checks, browser_dir, env)


def run_browser(checks, browser_dir, env):
    browser = subprocess.Popen(["node", os.path.join(browser_dir, "serve_page_check.mjs")],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, start_new_session=True)
    pc._started.append(("node", browser))
    try:
        out, _ = browser.communicate(timeout=BROWSER_SECONDS)
    except subprocess.TimeoutExpired:
        pc.fail("the browser check did not finish within %.0f s" % BROWSER_SECONDS)
    print(out.strip())
    checks.expect(browser.returncode == 0, "the browser check failed (%s)"
                  % env.get("SERVE_CASE", "stereo"))
    shot = env["SERVE_SCREENSHOT"]
    checks.expect(os.path.getsize(shot) > 10000 if os.path.exists(shot) else False,
                  "no screenshot at " + shot)
    print("screenshot: " + shot)


def main():
    if len(sys.argv) < 6:
        print(__doc__)
        sys.exit(2)
    binary, lv2_path, conf, browser_dir, screenshot = [os.path.abspath(a)
                                                       for a in sys.argv[1:6]]
    keep = "--keep" in sys.argv[6:]
    checks = Checks()
    root = ls.begin_check("xolr4-serve-", DEADLINE_SECONDS)
    try:
        session = ls.UserSession(root, lv2_path)
        os.makedirs(session.dropin_dir)
        shutil.copy(conf, session.dropin_dir)
        session.start_session()
        session.wait_linked("the links from %s to the null sink" % SINK, [
            ("%s.output:output_%s" % (SINK, p), "%s:playback_%s" % (ls.TEST_SINK, p))
            for p in ["FL", "FR", "RL", "RR"]], [("pipewire", session.daemon)])
        for args, status, words in [(["--port", "http"], 2, "--port"),
                                    (["--port", "70000"], 2, "--port"),
                                    (["--bind", "x"], 2, "--bind"),
                                    (["--listen", "999.1.1.1", "--port", "0"], 1, "cannot listen"),
                                    (["--sink", SINK], 2, "go with DRIVER=MEASUREMENT"),
                                    (["woofer"], 2, "'woofer' is not DRIVER=MEASUREMENT"),
                                    (["--t0", "-1", "woofer=w.wav"], 2, "--t0"),
                                    (["left.woofer=" + os.path.join(root, "none.txt")], 1,
                                     "none.txt")]:
            r = session.xolr4(binary, ["serve"] + args)
            checks.expect(r.returncode == status and words in r.stderr,
                          "serve %s: exit %d %r" % (" ".join(args), r.returncode, r.stderr))
        port, _ = start_serve(session, binary, [])
        check_server(checks, session, binary, port, conf)
        open_port, token = check_token(checks, session, binary)
        chromium = shutil.which("chromium")
        if chromium is None:
            pc.fail("Debian's chromium is not installed (scripts/install-deps.sh)")
        env = dict(session.env)
        env.update({"XOLR4_BINARY": binary, "SERVE_URL": "http://127.0.0.1:%d/" % port,
                    "SERVE_OPEN_URL": "http://127.0.0.1:%d/" % open_port,
                    "SERVE_TOKEN": token, "SERVE_SINK": SINK, "SERVE_TMP": root,
                    "SERVE_SCREENSHOT": screenshot, "CHROMIUM": chromium,
                    "NODE_PATH": os.path.join(browser_dir, "node_modules")})
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser",
                              "serve_page_check.mjs")
        # An .mjs finds its packages beside it, not through NODE_PATH: run a
        # copy from the folder that holds them.
        shutil.copy(script, browser_dir)
        run_browser(checks, browser_dir, env)
        install_three_way(checks, session, binary, port)
        # PipeWire restarted under it: the page's next poll finds the set-ups
        # again, the three-way installed meanwhile too.
        session.restart_pipewire()
        session.wait_linked("the links from %s after the restart" % SINK, [
            ("%s.output:output_%s" % (SINK, p), "%s:playback_%s" % (ls.TEST_SINK, p))
            for p in ["FL", "FR", "RL", "RR"]], [("pipewire", session.daemon)])
        session.wait_linked("the links from %s" % THREE_WAY_SINK, [
            ("%s.output:output_%s" % (THREE_WAY_SINK, p), "%s:playback_%s" % (ls.TEST_SINK, p))
            for p in ["FL", "FR", "RL"]], [("pipewire", session.daemon)])

        def found_again():
            got, state, _ = request(port, "GET", "/api/state")
            return got == 200 and sorted(s["name"] for s in state["setups"]) == sorted(
                [SINK, THREE_WAY_SINK])
        session.wait_for("serve to see the set-ups after PipeWire restarted", found_again)
        check_three_way(checks, session, binary, browser_dir, env, screenshot)
        # Ctrl-C ends it at once, and cleanly.
        proc = [p for n, p in pc._started if n == "xolr4 serve"][0]
        proc.send_signal(signal.SIGINT)
        try:
            checks.expect(proc.wait(timeout=5) == 0, "serve ended by Ctrl-C: exit %d" % proc.returncode)
        except subprocess.TimeoutExpired:
            checks.fail("serve did not end within 5 s of Ctrl-C")
    finally:
        ls.end_check(root, keep)
    sys.exit(checks.exit_status())


if __name__ == "__main__":
    main()
