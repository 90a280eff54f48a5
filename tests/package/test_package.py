"""The Debian package, made from this build tree and installed into this machine for real.

The package is checked by Debian's own tools, installed with apt-get, started from its menu
entry's command under the private display and bus of scripts/with-session, handed a chat link
through xdg-open, and removed again, whatever happened in between: the machine is left as it was
found. The started application lives in a temporary HOME and XDG folders; everything the test
starts (the application, a tmux server) is ended by its process id.

Installing needs root (or sudo without a password); a machine where a Varnel package is already
installed is not touched, and that part is skipped.
"""

import configparser
import hashlib
import json
import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("VARNEL_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
BINARY_DIR = os.environ.get("VARNEL_BINARY_DIR") or os.path.join(SOURCE_DIR, "build")

PACKAGE = "varnel"
SCHEME = "varnel-focus"
ENTRY = "/usr/share/applications/varnel.desktop"
PROGRAM = "/usr/bin/varnel"
RESOURCES = "/usr/share/varnel"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
# The desktop's caches that Debian's triggers rebuild when the package comes and goes.
TRIGGER_CACHES = ("/usr/share/applications/mimeinfo.cache",
                  "/usr/share/icons/hicolor/icon-theme.cache")
# Every step has its own limit, all well inside CTest's, so the package is always removed.
STEP_TIMEOUT = 300
WINDOW_TIMEOUT = 90


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(argv, timeout=STEP_TIMEOUT, check=True, env=None):
    p = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=timeout, env=env)
    if check and p.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (shlex.join(argv), p.returncode, p.stdout,
                                                       p.stderr))
    return p


def wait_for(what, condition, timeout, interval=0.2):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %d s waiting for %s" % (timeout, what))
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def tree_snapshot(root):
    """Every file and link under root with its content (or target): what the user owns there."""
    seen = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                seen[path] = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                seen[path] = sha256(path)
    return seen


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


def descendants(pid):
    """Process ids below pid, read from /proc before it goes (they would be orphaned after)."""
    found, queue = [], [pid]
    while queue:
        parent = queue.pop()
        try:
            tasks = os.listdir("/proc/%d/task" % parent)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/children" % (parent, task)) as f:
                    children = [int(c) for c in f.read().split()]
            except OSError:
                continue
            found += children
            queue += children
    return found


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended; its parent will reap it.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def end_process(process):
    """Ends a process this test started, and the helpers it started, each by its id."""
    if process.poll() is not None:
        return
    helpers = descendants(process.pid)
    process.terminate()
    try:
        process.wait(timeout=15)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=15)
    deadline = time.monotonic() + 10
    for pid in helpers:
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        if alive(pid):
            os.kill(pid, signal.SIGKILL)


class Root:
    """How this test runs the commands that change the machine: as root, or through sudo."""

    def __init__(self):
        self.prefix = None
        if os.geteuid() == 0:
            self.prefix = []
        elif shutil.which("sudo") and run(["sudo", "-n", "true"], 30, check=False).returncode == 0:
            self.prefix = ["sudo", "-n"]

    def run(self, argv, timeout=STEP_TIMEOUT, check=True):
        # Through env: sudo would drop it from the environment.
        return run(self.prefix + ["env", "DEBIAN_FRONTEND=noninteractive"] + argv, timeout, check)


# Another apt run on this machine (a developer's) may hold the lock for a while.
APT = ["apt-get", "-o", "DPkg::Lock::Timeout=240"]


def package_status():
    """dpkg's word for the package here: "installed", "unpacked", "half-configured", …, or
    "not-installed"."""
    p = run(["dpkg-query", "-W", "-f=${db:Status-Status}", PACKAGE], 60, check=False)
    return p.stdout.strip() if p.returncode == 0 and p.stdout.strip() else "not-installed"


def installed_version():
    if package_status() != "installed":
        return None
    return run(["dpkg-query", "-W", "-f=${Version}", PACKAGE], 60).stdout.strip()


def package_paths(deb):
    """The paths the package puts on the machine, from its own file list."""
    out = run(["dpkg-deb", "-c", deb], 120).stdout
    paths = []
    for line in out.splitlines():
        # "drwxr-xr-x root/root 0 2026-12-16 18:00 ./usr/bin/" or "... ./a -> b" for links
        name = line.split(None, 5)[5]
        if " -> " in name:
            name = name.split(" -> ", 1)[0]
        name = name[1:].rstrip("/") if name.startswith("./") else name.rstrip("/")
        if name:
            paths.append(name)
    return paths


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        started = time.monotonic()
        out = run([os.path.join(SOURCE_DIR, "scripts", "package")], 900).stdout
        cls.deb = out.strip().splitlines()[-1]
        log("package: %s made in %.1f s" % (cls.deb, time.monotonic() - started))
        cls.work = tempfile.mkdtemp(prefix="varnel-package-")
        cls.unpacked = os.path.join(cls.work, "unpacked")
        run(["dpkg-deb", "-x", cls.deb, cls.unpacked], 120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_debian_checks(self):
        started = time.monotonic()
        p = run(["lintian", "--fail-on", "error", "--display-info", self.deb], 600, check=False)
        log("lintian (%.1f s):\n%s%s" % (time.monotonic() - started, p.stdout, p.stderr))
        self.assertEqual(p.returncode, 0, "lintian found errors:\n" + p.stdout)
        self.assertNotIn("E: ", p.stdout)

        entry = self.unpacked + ENTRY
        p = run(["desktop-file-validate", entry], 60, check=False)
        self.assertEqual((p.returncode, p.stdout + p.stderr), (0, ""))

    def test_contents(self):
        root = self.unpacked
        self.assertTrue(os.access(root + PROGRAM, os.X_OK))
        # The application finds its payload where a build tree has it; the files themselves sit
        # under /usr/lib, where Debian keeps programs built for one architecture.
        link = root + RESOURCES + "/payload"
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.path.normpath(os.path.join(RESOURCES, os.readlink(link))),
                         "/usr/lib/varnel/payload")
        for name, mode in (("installer/install.py", os.X_OK), ("service/varnel-service", os.X_OK)):
            self.assertTrue(os.access(os.path.join(link, name), mode), name)

        self.assertTrue(os.path.isfile(root + "/usr/share/icons/hicolor/scalable/apps/varnel.svg"))
        for size in ICON_SIZES:
            png = root + "/usr/share/icons/hicolor/%dx%d/apps/varnel.png" % (size, size)
            with open(png, "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n", png)
            self.assertEqual((int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")),
                             (size, size), png)

        entry = desktop_entry(root + ENTRY)
        self.assertEqual(entry["Name"], "Varnel")
        self.assertEqual(entry["Exec"], "varnel %u")
        self.assertEqual(entry["Icon"], "varnel")
        self.assertEqual(entry["StartupWMClass"], "Varnel")
        self.assertIn("x-scheme-handler/%s" % SCHEME, entry["MimeType"].split(";"))
        self.assertIn("Claude Code", entry["Comment"])

        # Library dependencies come from the binaries themselves, with their versions.
        depends = [d.strip() for d in run(["dpkg-deb", "-f", self.deb, "Depends"], 60).stdout.split(",")]
        for library in ("libqt6core6", "libqt6webenginecore6", "libc6"):
            self.assertTrue(any(d.startswith(library + " (>=") for d in depends),
                            "%s missing from %s" % (library, depends))
        self.assertIn("python3", depends)
        # What Qt loads at run time: the voice, the sounds, and its own texts in the user's language.
        recommends = [d.strip() for d in run(["dpkg-deb", "-f", self.deb, "Recommends"], 60).stdout.split(",")]
        for package in ("qt6-speech-speechd-plugin", "gstreamer1.0-plugins-good", "qt6-translations-l10n"):
            self.assertIn(package, recommends)

    def test_installed_and_removed(self):
        root = Root()
        if root.prefix is None:
            self.skipTest("installing a package needs root or sudo without a password")
        if package_status() != "not-installed":
            self.skipTest("a Varnel package is on this machine: not touching it")

        # apt-get would bring in nothing but the package itself: everything it needs is there
        # (scripts/setup), so removing it gives the machine back as it was.
        sim = root.run(APT + ["install", "-s", self.deb])
        brought = sorted(line.split()[1] for line in sim.stdout.splitlines() if line.startswith("Inst "))
        self.assertEqual(brought, [PACKAGE], sim.stdout)

        paths = package_paths(self.deb)
        existed = {p for p in paths if os.path.lexists(p)}
        caches = {c: sha256(c) if os.path.isfile(c) else None for c in TRIGGER_CACHES}
        self.assertFalse([p for p in existed if not os.path.isdir(p)], "already on the machine")
        user = UserSession(self.work)
        try:
            started = time.monotonic()
            root.run(APT + ["install", "-y", self.deb])
            log("installed in %.1f s" % (time.monotonic() - started))
            self.assertEqual(installed_version(), run(["dpkg-deb", "-f", self.deb, "Version"]).stdout.strip())
            self.check_installed(user)
            before_removal = tree_snapshot(user.home)
        finally:
            user.end()
            log("the application's output:\n" + user.output())
            # Also when the installation stopped half-way.
            if package_status() != "not-installed":
                started = time.monotonic()
                root.run(["dpkg", "--purge", PACKAGE])
                log("removed in %.1f s" % (time.monotonic() - started))
            # A cache the triggers made only because of the package goes with it.
            for cache, digest in caches.items():
                if digest is None and os.path.lexists(cache):
                    root.run(["rm", "-f", cache])

        self.assertEqual(package_status(), "not-installed")
        left = [p for p in paths if p not in existed and os.path.lexists(p)]
        self.assertEqual(left, [], "left behind by the removal")
        mime_cache = TRIGGER_CACHES[0]
        if caches[mime_cache]:
            self.assertEqual(sha256(mime_cache), caches[mime_cache], "the menu's cache changed")
        for cache in TRIGGER_CACHES:
            if os.path.isfile(cache):
                with open(cache, "rb") as f:
                    self.assertNotIn(b"varnel", f.read(), cache)
        self.assertEqual(user.xdg_mime_default(), "")
        # The user's own files stay: the service installed from the package's payload, its
        # unit, the hooks in Claude Code's settings, the autostart entry.
        self.assertEqual(tree_snapshot(user.home), before_removal)
        self.assertTrue(os.path.isfile(user.service_copy))

    def check_installed(self, user):
        # The desktop knows Varnel as the handler of its links.
        self.assertEqual(user.xdg_mime_default(), "varnel.desktop")

        # An autostart entry enabled from the build tree before the package was installed.
        build_tree_program = os.path.join(BINARY_DIR, "bin", "varnel")
        user.write_autostart(build_tree_program)

        # Started from a chat link, with no Varnel running: it starts and brings the chat's tmux
        # pane forward.
        user.start_tmux()
        self.assertEqual(user.front_tmux_window(), "0")
        app = user.start([PROGRAM, user.tmux_link("chats:1")])
        window = wait_for("the main window", lambda: user.main_window(app.pid), WINDOW_TIMEOUT, 0.5)
        wait_for("the chat's pane to come forward", lambda: user.front_tmux_window() == "1", 20)
        # Its window class is the one the menu entry names, so docks group it under the icon.
        wm_class = run(["xprop", "-id", window, "WM_CLASS"], 30).stdout
        self.assertEqual(wm_class.split("=", 1)[1].strip(), '"varnel", "Varnel"')
        self.assertEqual(desktop_entry(ENTRY)["StartupWMClass"], "Varnel")
        # And it carries the package's icon, for task bars that read it from the window.
        self.assertIn("Icon (", run(["xprop", "-id", window, "_NET_WM_ICON"], 30).stdout)
        self.assertEqual(user.autostart_exec(), PROGRAM)
        # The installed Varnel found its payload and ran the service's installer under Python 3:
        # with no service installed yet it offers to install it, in a sheet on the main window.
        wait_for("the offer to install the service", lambda: user.sheets(app.pid, window), 60, 0.5)

        # A second start without arguments leaves the first in charge and ends.
        again = run([PROGRAM], 60, env=user.env)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIsNone(app.poll())

        # A chat link opened the desktop's way reaches the running Varnel, which brings the
        # chat's pane forward; xdg-open waits for the started "varnel <link>", which only hands
        # the link over and ends.
        opened = run(["xdg-open", user.tmux_link("chats:0")], 60, check=False, env=user.env)
        self.assertEqual(opened.returncode, 0, opened.stdout + opened.stderr)
        wait_for("the other chat's pane to come forward", lambda: user.front_tmux_window() == "0", 20)
        self.assertIsNone(app.poll())
        self.assertEqual(user.main_window(app.pid), window)
        user.end()

        # The service installed from the package's payload: its unit starts the copy in the
        # user's home, which outlives the package.
        answer = user.install_service()
        self.assertIs(answer.get("ok"), True, answer)
        unit = configparser.ConfigParser(interpolation=None, strict=False)
        unit.read(user.unit)
        self.assertEqual(shlex.split(unit["Service"]["ExecStart"]), [user.service_copy, "serve"])
        self.assertEqual(sha256(user.service_copy), sha256(RESOURCES + "/payload/service/varnel-service"))


class UserSession:
    """A user of the installed package: a temporary HOME and XDG folders, on the private display
    and bus this test runs under, with no systemd user manager to talk to."""

    def __init__(self, work):
        self.base = tempfile.mkdtemp(prefix="user-", dir=work)
        self.home = os.path.join(self.base, "home")
        j = os.path.join
        self.config = j(self.home, ".config")
        self.unit = j(self.config, "systemd", "user", "varnel-service.service")
        self.service_copy = j(self.home, ".claude", "tavrin", "bin", "varnel-service")
        self.autostart = j(self.config, "autostart", "varnel.desktop")
        fakebin = j(self.base, "bin")
        for folder in (j(self.config, "Varnel"), fakebin):
            os.makedirs(folder)
        # A user who answered the question about opening at login on an earlier start: the
        # only sheet at start is then the offer to install the service.
        with open(j(self.config, "Varnel", "Varnel.conf"), "w") as f:
            f.write("[General]\nfirstRunDone=true\n")
        # Like a machine without a user session: the installer registers the unit for the next
        # login and starts nothing; nothing reaches the real service manager.
        with open(j(fakebin, "systemctl"), "w") as f:
            f.write("#!/bin/sh\necho 'Failed to connect to bus: No medium found' >&2\nexit 1\n")
        os.chmod(j(fakebin, "systemctl"), 0o755)
        keep = ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "LANG", "LC_ALL", "TERM")
        self.env = {k: v for k, v in os.environ.items() if k in keep}
        self.env.update({
            "HOME": self.home,
            "PATH": fakebin + ":/usr/local/bin:/usr/bin:/bin",
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": j(self.home, ".local", "share"),
            "XDG_CACHE_HOME": j(self.home, ".cache"),
            "XDG_STATE_HOME": j(self.home, ".local", "state"),
            "VARNEL_BASE": "http://127.0.0.1:%d" % free_port(),
            "QT_QPA_PLATFORM": "xcb",
            "QTWEBENGINE_DISABLE_SANDBOX": "1",
            "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu",
        })
        self.processes = []
        self.tmux_dir = None
        self.tmux_pid = None

    def start(self, argv):
        with open(os.path.join(self.base, "app.log"), "ab") as out:
            p = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT)
        self.processes.append(p)
        return p

    def output(self):
        try:
            with open(os.path.join(self.base, "app.log"), errors="replace") as f:
                return "".join(f.readlines()[-40:])
        except OSError:
            return ""

    def windows(self, pid):
        p = run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Varnel$"],
                30, check=False, env=self.env)
        return p.stdout.split()

    def transient_for(self, window):
        """The window this one is a dialog of, as xprop writes ids (0x…); None for a main one."""
        out = run(["xprop", "-id", window, "WM_TRANSIENT_FOR"], 30, check=False, env=self.env).stdout
        return out.split("#", 1)[1].strip() if "#" in out else None

    def main_window(self, pid):
        # Not a dialog, and not the floating bar (a tool window) either.
        mains = [w for w in self.windows(pid) if self.transient_for(w) is None
                 and "_NET_WM_WINDOW_TYPE_NORMAL" in self.xprop(w, "_NET_WM_WINDOW_TYPE")
                 and "_NET_WM_WINDOW_TYPE_UTILITY" not in self.xprop(w, "_NET_WM_WINDOW_TYPE")]
        if len(mains) > 1:
            log("windows: " + "; ".join("%s %s %s" % (w, self.xprop(w, "_NET_WM_WINDOW_TYPE"),
                                                     self.transient_for(w)) for w in self.windows(pid)))
        return mains[0] if len(mains) == 1 else None

    def xprop(self, window, name):
        return run(["xprop", "-id", window, name], 30, check=False, env=self.env).stdout

    def sheets(self, pid, main):
        return [w for w in self.windows(pid) if self.transient_for(w) == hex(int(main))]

    def xdg_mime_default(self):
        return run(["xdg-mime", "query", "default", "x-scheme-handler/" + SCHEME], 60,
                   env=self.env).stdout.strip()

    def install_service(self):
        payload = RESOURCES + "/payload"
        return json.loads(run(["python3", payload + "/installer/install.py", "install", "--payload",
                               payload], 120, env=self.env).stdout)

    def write_autostart(self, program):
        os.makedirs(os.path.dirname(self.autostart), exist_ok=True)
        with open(self.autostart, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Varnel\nExec=%s\n"
                    "X-GNOME-Autostart-enabled=true\n" % program)

    def autostart_exec(self):
        return desktop_entry(self.autostart)["Exec"]

    def start_tmux(self):
        # Under /tmp, which a chat link may name; two windows, the first one in front.
        self.tmux_dir = tempfile.mkdtemp(prefix="varnel-package-", dir="/tmp")
        self.tmux_socket = os.path.join(self.tmux_dir, "tmux")
        run(["tmux", "-S", self.tmux_socket, "-f", "/dev/null", "new-session", "-d", "-s", "chats",
             "-x", "80", "-y", "24"], 30, env=self.env)
        self.tmux_pid = int(self.tmux("display-message", "-p", "#{pid}"))
        self.tmux("new-window", "-d", "-t", "chats:1")

    def tmux(self, *args):
        return run(["tmux", "-S", self.tmux_socket] + list(args), 30, env=self.env).stdout.strip()

    def tmux_link(self, window):
        """The chat link of the pane in that tmux window, as the local service makes it."""
        pane = self.tmux("list-panes", "-t", window, "-F", "#{pane_id}")
        return "%s://tmux?socket=%s&pane=%s" % (SCHEME, urllib.parse.quote(self.tmux_socket, safe="/"),
                                               urllib.parse.quote(pane, safe=""))

    def front_tmux_window(self):
        return self.tmux("display-message", "-p", "-t", "chats", "#{window_index}")

    def end(self):
        for p in self.processes:
            end_process(p)
        if self.tmux_pid and alive(self.tmux_pid):
            os.kill(self.tmux_pid, signal.SIGTERM)
            wait_for("tmux to end", lambda: not alive(self.tmux_pid), 10)
        self.tmux_pid = None
        if self.tmux_dir:
            shutil.rmtree(self.tmux_dir, ignore_errors=True)


if __name__ == "__main__":
    # Stopped from outside, the test still removes the package and ends what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    unittest.main()
