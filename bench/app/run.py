#!/usr/bin/env python3
"""Whole-process figures of the resident application, each against a floor measured in the same run.

On a private display (Xvfb, openbox, trayer) and session bus, with the real local service on a free
port holding 50 chats fed through the real hook command:
  1. processor time (% of one core, the whole process tree: the web engine's processes too),
     number of processes, summed RSS and PSS, after a settling time and over a measuring window:
     - a bare Qt Widgets program with a tray icon and one small window (the floor for Varnel
       with its main window hidden),
     - a bare web view on about:blank (the floor for Varnel with its main window shown),
     - Varnel with its main window shown, then hidden with Ctrl+H;
  2. the time from a hook event to its row changing in the compact bar (read off the screen);
  3. reopening the main window after a long hidden stretch (the page was let go): the time from
     the reopen request to the first painted picture and to the settled one, and whether a blank
     or a different picture showed on the way.
The hidden stretch before (3) is shortened with VARNEL_PAGE_DISCARD_MS, the application's seam
for how long the hidden main window keeps its page.

Each program runs alone: one ends before the next starts. PSS shares a library's pages among every
process that maps it, other programs on the machine included, so it falls while other Qt programs
run; RSS and USS do not move with them. All three are reported, each with its ratio to the floor,
and where Varnel hidden holds more than the floor, per library and kind of memory (smaps.py).
With --before, a Varnel of another build (its bin folder, e.g. a copy of an earlier build's) is
measured hidden in the same run, before this one.

Usage: bench/app/run.py [build dir] [--settle S] [--measure S] [--before BIN_DIR]
Needs Xvfb, openbox, trayer, dbus-daemon, xdotool, gdbus (all used by the tests as well).
"""
import argparse
import collections
import ctypes
import ctypes.util
import hashlib
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

import smaps

CLK_TCK = os.sysconf("SC_CLK_TCK")
HERE = os.path.dirname(os.path.abspath(__file__))


# --- Process trees -------------------------------------------------------------------------------

def stat_fields(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    # The command name may hold spaces and parentheses: the fields start after the last ')'.
    return text[text.rindex(")") + 2:].split()


def tree(root):
    """The pids of `root` and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            ppid = int(stat_fields(entry)[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def cpu_ticks(pids):
    """utime + stime of each process, with the children it has already reaped."""
    total = 0
    for pid in pids:
        try:
            f = stat_fields(pid)
            total += sum(int(f[i]) for i in (11, 12, 13, 14))
        except (OSError, ValueError, IndexError):
            pass
    return total


def memory_kb(pids):
    """Summed RSS, PSS and USS (the pages no other process maps). PSS shares a library's pages
    among every process that maps it, other people's programs on the machine included, so it
    moves with what else runs; USS does not."""
    rss = pss = uss = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    key, _, rest = line.partition(":")
                    if key == "Rss":
                        rss += int(rest.split()[0])
                    elif key == "Pss":
                        pss += int(rest.split()[0])
                    elif key in ("Private_Clean", "Private_Dirty"):
                        uss += int(rest.split()[0])
        except OSError:
            pass
    return rss, pss, uss


def measure(root, seconds):
    """CPU as % of one core over `seconds`, processes, RSS, PSS and USS (MB, the median of samples),
    and the memory of the tree per library and kind at the end (smaps.groups)."""
    start_pids = set(tree(root))
    start = cpu_ticks(start_pids)
    t0 = time.monotonic()
    samples, counts = [], []
    while time.monotonic() - t0 < seconds:
        time.sleep(min(5, seconds / 6))
        pids = tree(root)
        counts.append(len(pids))
        samples.append(memory_kb(pids))
    end_pids = set(tree(root))
    # A process that was there at the start and went keeps its ticks out; rare, and said so.
    gone = start_pids - end_pids
    end = cpu_ticks(end_pids | gone)
    elapsed = time.monotonic() - t0
    cpu = (end - start) / CLK_TCK / elapsed * 100
    return {
        "cpu": cpu,
        "procs": max(counts),
        "rss": statistics.median(s[0] for s in samples) / 1024,
        "pss": statistics.median(s[1] for s in samples) / 1024,
        "uss": statistics.median(s[2] for s in samples) / 1024,
        "groups": smaps.groups(end_pids),
        "alone": (smaps.alone_kb(end_pids) or 0) / 1024,
    }


# --- The screen ------------------------------------------------------------------------------------

class Screen:
    """Pictures of a part of the X screen, as any client reads them (XGetImage on the root)."""

    class Funcs(ctypes.Structure):
        _fields_ = [("create_image", ctypes.c_void_p), ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]

    class Image(ctypes.Structure):
        pass

    Image._fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
        ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
        ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
        ("f", Funcs),
    ]

    def __init__(self, display):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(Screen.Image)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        self.root = self.x.XDefaultRootWindow(self.dpy)

    def grab(self, rect):
        """(digest, blank): the picture's digest and whether it is one colour all over."""
        x, y, w, h = rect
        image = self.x.XGetImage(self.dpy, self.root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None, True
        img = image.contents
        data = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        img.f.destroy_image(image)
        # Nearly one colour all over (the window's backdrop, or nothing painted yet) counts as
        # blank, as in the tests' screenshot checks; a few pixels of the frame's edge do not count.
        pixels = [data[i:i + 4] for i in range(0, len(data), 4 * 97)]
        blank = collections.Counter(pixels).most_common(1)[0][1] > 0.97 * len(pixels)
        return hashlib.sha1(data).hexdigest(), blank


def geometry(window):
    """(x, y, w, h) of `window`'s inside, on the root."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)], capture_output=True, text=True,
                         check=True).stdout
    g = dict(line.split("=", 1) for line in out.split())
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def app_window(pid, main, timeout=60):
    """The visible main window of process `pid` (the only wide one), or else its narrow panel."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "."],
                             capture_output=True, text=True).stdout.split()
        for window in map(int, out):
            if (geometry(window)[2] >= 800) == main:
                return window
        time.sleep(0.2)
    raise RuntimeError(f"no {'main window' if main else 'panel'} of process {pid} on screen")


# --- The session ---------------------------------------------------------------------------------

class Session:
    def __init__(self, work):
        self.work = work
        self.procs = []
        self.env = dict(os.environ)

    def spawn(self, args, log, env=None, **kw):
        with open(os.path.join(self.work, log), "ab") as out:
            p = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, env=env or self.env, **kw)
        self.procs.append(p)
        return p

    def end(self, p):
        """SIGTERM to the process we started, SIGKILL if it does not go; its web engine goes with it."""
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        if p in self.procs:
            self.procs.remove(p)

    def close(self):
        for p in reversed(list(self.procs)):
            self.end(p)

    def start(self):
        r, w = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-ac",
                    "-noreset"], "xvfb.log", pass_fds=(w,))
        os.close(w)
        # Read up to the end of the line: Xvfb writes the number and the newline apart, and a pipe
        # closed in between ends it.
        text = b""
        while not text.endswith(b"\n"):
            chunk = os.read(r, 64)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            text += chunk
        os.close(r)
        display = text.decode().strip()
        self.env["DISPLAY"] = ":" + display
        bus_file = os.path.join(self.work, "bus")
        with open(bus_file, "wb") as out:
            bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                   stdout=out, stderr=subprocess.DEVNULL, env=self.env)
        self.procs.append(bus)
        for _ in range(100):
            if os.path.getsize(bus_file):
                break
            time.sleep(0.05)
        with open(bus_file) as f:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = f.readline().strip()
        # The X tools this script runs look at the private display too.
        os.environ.update(DISPLAY=self.env["DISPLAY"], DBUS_SESSION_BUS_ADDRESS=self.env["DBUS_SESSION_BUS_ADDRESS"])
        runtime = os.path.join(self.work, "xdg")
        os.mkdir(runtime, 0o700)
        self.env.update(XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb", QTWEBENGINE_DISABLE_SANDBOX="1",
                        QTWEBENGINE_CHROMIUM_FLAGS=os.environ.get("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"))
        self.spawn(["openbox", "--sm-disable"], "openbox.log")
        self.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                    "--SetDockType", "true"], "trayer.log")
        time.sleep(1.5)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Service:
    def __init__(self, session, binary):
        self.session = session
        self.binary = binary
        self.home = os.path.join(session.work, "home")
        os.mkdir(self.home)
        self.base = f"http://127.0.0.1:{free_port()}"
        self.env = dict(session.env, HOME=self.home, VARNEL_BASE=self.base)

    def start(self):
        self.proc = self.session.spawn([self.binary, "serve"], "service.log", env=self.env)
        for _ in range(200):
            try:
                self.state()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("the service did not start")

    def state(self):
        request = urllib.request.Request(self.base + "/api/state", headers={"X-Tavrin": "1"})
        with urllib.request.urlopen(request, timeout=2) as answer:
            return json.load(answer)

    def command(self, name, payload):
        # Run from this script: the chat's client process is this one, alive for the whole run.
        subprocess.run([self.binary, name], input=json.dumps(payload).encode(), env=self.env, check=True,
                       stdout=subprocess.DEVNULL)

    def hook(self, sid, event, **fields):
        payload = {"session_id": sid, "transcript_path": f"{self.home}/.claude/projects/p/{sid}.jsonl",
                   "cwd": fields.pop("cwd", f"/home/ada/src/progetto-{sid[-2:]}"), "hook_event_name": event,
                   "permission_mode": "default"}
        payload.update(fields)
        self.command("hook", payload)

    def fill(self, chats):
        """`chats` chats: a fifth waiting for a confirmation, a fifth done, the rest at work."""
        for i in range(chats):
            sid = f"bench-chat-{i:02d}"
            self.hook(sid, "SessionStart", source="startup")
            self.hook(sid, "UserPromptSubmit", prompt=f"Sistema il modulo numero {i} e aggiungi i suoi test")
            if i % 5 == 0:
                self.hook(sid, "PermissionRequest", tool_name="Bash", tool_input={"command": "npm test"})
            elif i % 5 == 1:
                self.hook(sid, "Stop", last_assistant_message="Fatto.")
            else:
                self.hook(sid, "PreToolUse", tool_name="Read", tool_input={"file_path": f"/src/m{i}.cpp"})
            self.command("statusline", {"session_id": sid, "model": {"display_name": "Opus 4.1"},
                                        "context_window": {"used_percentage": i % 100},
                                        "rate_limits": {"five_hour": {"used_percentage": 42, "resets_at": 4000000000},
                                                        "seven_day": {"used_percentage": 36,
                                                                      "resets_at": 4000000000}}})
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if len(self.state()["sessions"]) >= chats:
                return
            time.sleep(0.2)
        raise RuntimeError("the service did not take the chats")


# --- The programs ----------------------------------------------------------------------------------

def app_env(session, service, work):
    settings = os.path.join(work, "settings")
    os.makedirs(os.path.join(settings, "Varnel"), exist_ok=True)
    with open(os.path.join(settings, "Varnel", "Varnel.conf"), "w") as f:
        f.write("[General]\nfirstRunDone=true\n")
    return dict(session.env, HOME=service.home, VARNEL_BASE=service.base, VARNEL_SETTINGS_DIR=settings,
                XDG_CONFIG_HOME=os.path.join(service.home, ".config"),
                XDG_DATA_HOME=os.path.join(service.home, ".local/share"),
                XDG_CACHE_HOME=os.path.join(service.home, ".cache"),
                # No update check leaves this machine.
                VARNEL_UPDATE_FEED="https://127.0.0.1:1/varnel/latest.json", VARNEL_UPDATE_HOSTS="127.0.0.1")


def print_table(rows, extra):
    print()
    print(f"{'':44} {'CPU % core':>10} {'procs':>6} {'RSS MB':>8} {'PSS MB':>8} {'USS MB':>8} {'alone MB':>8}")
    for name, f in rows:
        print(f"{name:44} {f['cpu']:10.2f} {f['procs']:6d} {f['rss']:8.1f} {f['pss']:8.1f} {f['uss']:8.1f} "
              f"{f['alone']:8.1f}")
    print("(alone: every page the tree has resident counted once, as if nothing else ran; PSS and USS fall and rise\n"
          " with the other programs that map the same libraries at the time)")
    print()
    for line in extra:
        print(line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "..", "build"))
    parser.add_argument("--settle", type=float, default=30)
    parser.add_argument("--measure", type=float, default=60)
    parser.add_argument("--chats", type=int, default=50)
    parser.add_argument("--hook-samples", type=int, default=6)
    parser.add_argument("--keep-page", action="store_true",
                        help="keep the hidden main window's page (to tell what letting it go saves)")
    parser.add_argument("--before", help="bin folder of another build whose Varnel is measured hidden too")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    programs = {name: os.path.join(build, "bin", name)
                for name in ("varnel", "varnel-service", "baseline_tray", "baseline_web")}
    for name, path in programs.items():
        if not os.access(path, os.X_OK):
            sys.exit(f"no {path}: build {name} first")
    if args.before:
        programs["varnel (before)"] = os.path.join(os.path.abspath(args.before), "varnel")
        if not os.access(programs["varnel (before)"], os.X_OK):
            sys.exit(f"no {programs['varnel (before)']}")
    for tool in ("Xvfb", "openbox", "trayer", "dbus-daemon", "xdotool", "gdbus"):
        if not shutil.which(tool):
            sys.exit(f"missing {tool}")

    work = tempfile.mkdtemp(prefix="varnel-bench-app-")
    session = Session(work)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    rows, extra = [], []
    ok = False
    try:
        session.start()
        print(f"display {session.env['DISPLAY']}, work folder {work}; load: {os.getloadavg()[0]:.2f}", flush=True)
        service = Service(session, programs["varnel-service"])
        service.start()
        service.fill(args.chats)
        print(f"service at {service.base} with {len(service.state()['sessions'])} chats", flush=True)
        env = app_env(session, service, work)
        screen = Screen(session.env["DISPLAY"])

        for name, label in (("baseline_tray", "floor: Qt Widgets, tray icon + small window"),
                            ("baseline_web", "floor: bare web view on about:blank")):
            p = session.spawn([programs[name]], name + ".log", env=env)
            print(f"{label}: settling {args.settle:.0f} s, measuring {args.measure:.0f} s", flush=True)
            time.sleep(args.settle)
            rows.append((label, measure(p.pid, args.measure)))
            session.end(p)

        # The page is let go this long after the main window was hidden; the settling time covers it.
        discard_ms = 2**31 - 1 if args.keep_page else int(max(1, args.settle / 2) * 1000)
        if args.before:
            # The earlier build first, hidden only, alone like every program here.
            before = session.spawn([programs["varnel (before)"]], "varnel-before.log",
                                   env=dict(env, VARNEL_PAGE_DISCARD_MS=str(discard_ms)))
            window = app_window(before.pid, main=True)
            print(f"Varnel of the earlier build, shown {args.settle:.0f} s, then hidden: settling "
                  f"{args.settle:.0f} s, measuring {args.measure:.0f} s", flush=True)
            time.sleep(args.settle)
            hide(window)
            time.sleep(args.settle)
            rows.append(("earlier build: Varnel hidden (Ctrl+H)", measure(before.pid, args.measure)))
            session.end(before)
        app = session.spawn([programs["varnel"]], "varnel.log", env=dict(env, VARNEL_PAGE_DISCARD_MS=str(discard_ms)))
        # The main window; the compact bar's panel (also called Varnel, narrower) shows only once
        # the main window is out of the way.
        main_window = app_window(app.pid, main=True)
        print(f"Varnel, main window shown: settling {args.settle:.0f} s, measuring {args.measure:.0f} s", flush=True)
        time.sleep(args.settle)
        rows.append(("Varnel, main window shown", measure(app.pid, args.measure)))

        hide(main_window)
        hidden_at = time.monotonic()
        print(f"Varnel, main window hidden: settling {args.settle:.0f} s ({page_fate(discard_ms)}), "
              f"measuring {args.measure:.0f} s", flush=True)
        time.sleep(args.settle)
        rows.append(("Varnel, main window hidden (Ctrl+H)", measure(app.pid, args.measure)))
        rows.append(("the local service (50 chats)", measure(service.proc.pid, min(args.measure, 20))))
        figures = dict(rows)
        tray_floor = "floor: Qt Widgets, tray icon + small window"
        for name, floor, goal in (("earlier build: Varnel hidden (Ctrl+H)", tray_floor, 1.25),
                                  ("Varnel, main window hidden (Ctrl+H)", tray_floor, 1.25),
                                  ("Varnel, main window shown", "floor: bare web view on about:blank", 1.3)):
            if name not in figures:
                continue
            mine, base = figures[name], figures[floor]
            alone = f", alone x{mine['alone'] / base['alone']:.2f}" if base["alone"] else ""
            extra.append(f"{name}: against its floor, PSS x{mine['pss'] / base['pss']:.2f}, "
                         f"USS x{mine['uss'] / base['uss']:.2f}, RSS x{mine['rss'] / base['rss']:.2f}{alone} "
                         f"(goal: PSS at most x{goal})")
        extra.append("")
        extra.append("Varnel hidden beyond the Qt Widgets floor, per library and kind of memory:")
        extra.extend(smaps.diff(figures["Varnel, main window hidden (Ctrl+H)"]["groups"], figures[tray_floor]["groups"], 25))
        extra.append("")

        # A hook event to the compact bar: a chat that worked now waits for a confirmation.
        panel = geometry(app_window(app.pid, main=False))
        latencies = []
        for i in range(args.hook_samples):
            sid = f"bench-chat-{(i * 5 + 2):02d}"
            before, _ = screen.grab(panel)
            t0 = time.monotonic()
            service.hook(sid, "PermissionRequest", tool_name="Bash", tool_input={"command": f"make test-{i}"})
            changed = None
            while time.monotonic() - t0 < 10:
                digest, _ = screen.grab(panel)
                if digest != before:
                    changed = time.monotonic() - t0
                    break
                time.sleep(0.01)
            latencies.append(changed)
            # A little out of step with the 2 s poll each time.
            time.sleep(1.3 + 0.37 * i)
        seen = [x for x in latencies if x is not None]
        extra.append("hook event -> its row changes in the compact bar: "
                     + (f"median {statistics.median(seen) * 1000:.0f} ms, min {min(seen) * 1000:.0f} ms, "
                        f"max {max(seen) * 1000:.0f} ms over {len(seen)} events" if seen else "never seen")
                     + (f" ({len(latencies) - len(seen)} not seen within 10 s)" if len(seen) < len(latencies) else ""))

        # Reopening, as a click on the tray icon does (the same call a second launch makes).
        t0 = time.monotonic()
        hidden_for = t0 - hidden_at
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.varnel.Varnel", "--object-path",
                        "/org/varnel/Varnel", "--method", "org.varnel.Varnel.Reopen"], env=session.env,
                       check=True, capture_output=True)
        frames = []
        rect = None
        while time.monotonic() - t0 < 10:
            if rect is None:
                if window_viewable(main_window):
                    rect = inner(main_window)
                else:
                    time.sleep(0.005)
                    continue
            digest, blank = screen.grab(rect)
            frames.append((time.monotonic() - t0, digest, blank))
            # Settled: the same picture for a second.
            same = [f for f in frames if f[1] == digest]
            if not blank and same and frames[-1][0] - same[0][0] >= 1.0:
                break
            time.sleep(0.01)
        final = frames[-1][1] if frames else None
        first_painted = next((t for t, _, blank in frames if not blank), None)
        settled = next((t for t, d, _ in frames if d == final), None)
        blank_frames = sum(1 for _, _, blank in frames if blank)
        other = len({d for _, d, blank in frames if not blank and d != final})
        extra.append(f"reopen after {hidden_for:.0f} s hidden ({page_fate(discard_ms)}): first painted picture at {ms(first_painted)}, "
                     f"the final one from {ms(settled)}")
        extra.append(f"   on the way: {blank_frames} blank grabs, {other} other painted pictures "
                     f"({len(frames)} grabs of the window once mapped)")
        session.end(app)
        ok = True
    finally:
        session.close()
        if rows:
            print_table(rows, extra)
            print(f"load after the run: {os.getloadavg()[0]:.2f} (other work on the machine disturbs the CPU figures)")
        if ok:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print(f"logs kept in {work}", file=sys.stderr)


def hide(window):
    """Ctrl+H in the main window, as the user hides the application."""
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+h"], check=True)
    time.sleep(1)
    if window_viewable(window):
        raise RuntimeError("Ctrl+H did not hide the main window")


def page_fate(discard_ms):
    if discard_ms >= 2**31 - 1:
        return "the page kept"
    return f"the page let go after {discard_ms / 1000:.0f} s"


def ms(seconds):
    return "never" if seconds is None else f"{seconds * 1000:.0f} ms"


def window_viewable(window):
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True).stdout
    return "IsViewable" in out


def inner(window):
    """The window's inside, less a margin, so the frame and the menu bar's edge stay out."""
    x, y, w, h = geometry(window)
    m = 8
    return x + m, y + m + 30, max(1, w - 2 * m), max(1, h - 2 * m - 30)


if __name__ == "__main__":
    main()
