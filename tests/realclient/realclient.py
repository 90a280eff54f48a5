"""Runs the real Claude Code client against the real Varnel service, for tests.

Everything lives in one private folder: a HOME where the project's own installer put the service
and its hooks, the service on a free port, a stand-in for the model API on another, and a private
tmux server for interactive chats. Everything started here is ended by its own process id or
socket.
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

from standin_api import StandInApi

HERE = os.path.dirname(os.path.abspath(__file__))
# The pinned client, unless scripts/test-client points the tests at another version.
CLAUDE = os.environ.get("VARNEL_CLAUDE_BIN") or os.path.join(HERE, "node_modules", ".bin", "claude")
API_KEY = "sk-ant-api03-varnel-stand-in-key-0123456789abcdefghij"

# The client's switches that keep it from reaching anything but the stand-in.
QUIET_CLIENT = {
    "DISABLE_TELEMETRY": "1",
    "DISABLE_AUTOUPDATER": "1",
    "DISABLE_ERROR_REPORTING": "1",
    "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1",
    "CLAUDE_CODE_DISABLE_OFFICIAL_MARKETPLACE_AUTOINSTALL": "1",
    # An API error ends the turn at once instead of after minutes of retries.
    "CLAUDE_CODE_MAX_RETRIES": "0",
}


def client_available():
    return os.access(CLAUDE, os.X_OK)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, guard, step=0.2, what="condition"):
    """Polls predicate until it returns something true; that value, or AssertionError at the guard."""
    deadline = time.monotonic() + guard
    last = None
    while True:
        last = predicate()
        if last:
            return last
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for %s" % what)
        time.sleep(step)


class Bench:
    """The private world one test class runs in."""

    def __init__(self, service_bin, payload):
        # Kept short: tmux's socket lives here, and socket paths are limited to 107 bytes.
        self.root = tempfile.mkdtemp(prefix="vrc-", dir="/tmp")
        self.home = os.path.join(self.root, "home")
        os.makedirs(os.path.join(self.home, ".claude"))
        self.port = free_port()
        self.base = "http://127.0.0.1:%d" % self.port
        self.api = StandInApi().start()
        self.service = None
        self.tmux_socket = os.path.join(self.root, "tmux.sock")
        self.tmux_started = False
        self.install(payload)
        self.start_service(service_bin)

    # -- the project's own installer and service ---------------------------------------------

    def base_env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "VARNEL_", "DBUS_", "CLAUDE", "ANTHROPIC", "TMUX"))}
        env.update({"HOME": self.home, "VARNEL_BASE": self.base, "LANG": "C.UTF-8",
                    "TERM": "xterm-256color"})
        return env

    def install(self, payload):
        # No systemd user session here: the installer says so and the test starts the service.
        env = self.base_env()
        env["PATH"] = "/usr/bin:/bin"
        p = subprocess.run(["python3", os.path.join(payload, "installer", "install.py"), "install",
                            "--payload", payload], env=env, capture_output=True, timeout=120)
        answer = json.loads(p.stdout.decode("utf-8"))
        if not answer.get("ok"):
            raise AssertionError("the installer failed: %r" % answer)
        self.installed_binary = os.path.join(self.home, ".claude", "tavrin", "bin", "varnel-service")

    def register_hooks(self, command):
        """Points every hook the installer registered at another command (a recorder, a baseline)."""
        path = os.path.join(self.home, ".claude", "settings.json")
        with open(path) as f:
            settings = json.load(f)
        for groups in settings["hooks"].values():
            for group in groups:
                for hook in group["hooks"]:
                    hook["command"] = command
        with open(path, "w") as f:
            json.dump(settings, f)

    def start_service(self, service_bin):
        self.service_bin = service_bin
        self.service_log = open(os.path.join(self.root, "service.log"), "ab")
        self.service = subprocess.Popen([service_bin, "serve"], env=self.base_env(),
                                        stdout=self.service_log, stderr=subprocess.STDOUT)
        wait_until(lambda: self.health(), 20, what="the service to answer")

    def health(self):
        try:
            return self.get("/api/health") is not None
        except OSError:
            return False

    def get(self, path):
        request = urllib.request.Request(self.base + path, headers={"X-Tavrin": "1"})
        with urllib.request.urlopen(request, timeout=4) as response:
            return json.loads(response.read().decode("utf-8"))

    def post_as_varnel(self, path, body):
        """POSTs as the application does, with the key only it reads: (status, answer)."""
        with open(os.path.join(self.home, ".claude", "tavrin", "answer-key")) as f:
            key = f.read().strip()
        request = urllib.request.Request(self.base + path, data=json.dumps(body).encode("utf-8"),
                                         headers={"X-Tavrin": "1", "X-Varnel-Key": key,
                                                  "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=4) as response:
                return response.status, json.loads(response.read().decode("utf-8"))
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read().decode("utf-8") or "{}")

    def post_without_key(self, path, body):
        """POSTs as any other program of this user could, the page's script included: (status,
        answer)."""
        request = urllib.request.Request(self.base + path, data=json.dumps(body).encode("utf-8"),
                                         headers={"X-Tavrin": "1", "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=4) as response:
                return response.status, json.loads(response.read().decode("utf-8"))
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read().decode("utf-8") or "{}")

    def stop_service(self):
        self.service.send_signal(signal.SIGTERM)
        self.service.wait(15)
        self.service_log.close()

    def sessions(self):
        return self.get("/api/state")["sessions"]

    def chat(self, sid):
        for s in self.sessions():
            if s.get("id") == sid:
                return s
        return None

    def wait_chat(self, sid, guard=60, **expected):
        """Polls until the chat has every expected field (ask= takes the ask kind or None)."""
        seen = []

        def matches():
            c = self.chat(sid)
            if c is None:
                return None
            view = dict(c)
            view["ask"] = (c.get("ask") or {}).get("kind") if isinstance(c.get("ask"), dict) else None
            if not seen or seen[-1] != view:
                seen.append(view)
            return c if all(view.get(k) == v for k, v in expected.items()) else None

        try:
            return wait_until(matches, guard, what="chat %s to have %r" % (sid, expected))
        except AssertionError:
            raise AssertionError("chat %s never had %r; it went through %s" % (
                sid, expected, json.dumps(seen[-6:], ensure_ascii=False)))

    # -- the client ----------------------------------------------------------------------------

    def prepare_project(self, name):
        """A project folder the client trusts, with its first-run questions answered."""
        project = os.path.join(self.root, name)
        os.makedirs(project, exist_ok=True)
        path = os.path.join(self.home, ".claude.json")
        config = {}
        if os.path.exists(path):
            with open(path) as f:
                config = json.load(f)
        config["hasCompletedOnboarding"] = True
        config.setdefault("customApiKeyResponses", {"approved": [API_KEY[-20:]], "rejected": []})
        config.setdefault("projects", {})[project] = {"hasTrustDialogAccepted": True,
                                                      "allowedTools": []}
        with open(path, "w") as f:
            json.dump(config, f)
        return project

    def client_env(self):
        env = self.base_env()
        env.update(QUIET_CLIENT)
        env.update({"ANTHROPIC_BASE_URL": self.api.base, "ANTHROPIC_API_KEY": API_KEY})
        return env

    def print_mode(self, project, prompt, debug_file, trace_file=None):
        """`claude -p` in the project; returns (exit code, output). With trace_file, under strace
        recording every connection it opens."""
        argv = [CLAUDE, "-p", prompt, "--permission-mode", "default", "--debug-file", debug_file]
        if trace_file:
            argv = traced(argv, trace_file)
        p = subprocess.Popen(argv, cwd=project, env=self.client_env(), stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return p

    # -- tmux ----------------------------------------------------------------------------------

    def tmux(self, *args, check=True):
        p = subprocess.run(["tmux", "-S", self.tmux_socket] + list(args), capture_output=True,
                           timeout=20)
        if check and p.returncode != 0:
            raise AssertionError("tmux %s failed: %s" % (args, p.stderr.decode("utf-8", "replace")))
        return p.stdout.decode("utf-8", "replace")

    def open_chat(self, window, project, *client_args, debug_file=None, trace_file=None):
        """Starts the interactive client in a tmux window of our private server; its pane id.
        With trace_file, under strace recording every connection it opens."""
        argv = [CLAUDE, "--permission-mode", "default"] + list(client_args)
        if debug_file:
            argv += ["--debug-file", debug_file]
        if trace_file:
            argv = traced(argv, trace_file)
        env_args = []
        for key, value in self.client_env().items():
            env_args += ["-e", "%s=%s" % (key, value)]
        if not self.tmux_started:
            # The server takes the environment it starts with: start it with the client's.
            subprocess.run(["tmux", "-S", self.tmux_socket, "-f", "/dev/null", "new-session", "-d",
                            "-s", "varnel", "-x", "200", "-y", "50", "-n", "idle", "sleep", "100000"],
                           env=self.client_env(), check=True, timeout=20)
            self.tmux_started = True
        pane = self.tmux("new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "varnel", "-n", window,
                         "-c", project, *env_args, " ".join(_quote(a) for a in argv)).strip()
        return pane

    def open_shell_chat(self, window, project, debug_file=None):
        """An interactive bash in a tmux window of our private server, which then runs the client
        as its foreground job; the pane id."""
        argv = [CLAUDE, "--permission-mode", "default"]
        if debug_file:
            argv += ["--debug-file", debug_file]
        if not self.tmux_started:
            # The server takes the environment it starts with: start it with the client's.
            subprocess.run(["tmux", "-S", self.tmux_socket, "-f", "/dev/null", "new-session", "-d",
                            "-s", "varnel", "-x", "200", "-y", "50", "-n", "idle", "sleep", "100000"],
                           env=self.client_env(), check=True, timeout=20)
            self.tmux_started = True
        env_args = []
        for key, value in self.client_env().items():
            env_args += ["-e", "%s=%s" % (key, value)]
        pane = self.tmux("new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "varnel", "-n", window,
                         "-c", project, *env_args, "bash --norc --noprofile -i").strip()
        self.tmux("send-keys", "-t", pane, "-l", " ".join(_quote(a) for a in argv))
        self.tmux("send-keys", "-t", pane, "Enter")
        return pane

    def screen(self, pane):
        return self.tmux("capture-pane", "-p", "-t", pane)

    def wait_screen(self, pane, pattern, guard=60):
        rx = re.compile(pattern)
        try:
            return wait_until(lambda: rx.search(self.screen(pane)), guard, step=0.3,
                              what="%r on screen" % pattern)
        except AssertionError:
            raise AssertionError("%r never showed; the screen was:\n%s" % (pattern, self.screen(pane)))

    def wait_ready(self, pane):
        """The client shows its prompt line, ready for input."""
        self.wait_screen(pane, r"(?m)^❯\s*$", guard=90)

    def tmux_error(self, *args):
        p = subprocess.run(["tmux", "-S", self.tmux_socket] + list(args), capture_output=True,
                           timeout=20)
        return p.stderr.decode("utf-8", "replace") if p.returncode else ""

    def input_line(self, pane):
        """What the client's input box holds: the line between its two rules."""
        p = subprocess.run(["tmux", "-S", self.tmux_socket, "capture-pane", "-p", "-t", pane],
                           capture_output=True, timeout=20)
        lines = p.stdout.decode("utf-8", "replace").splitlines()
        rules = [i for i, line in enumerate(lines) if line.startswith("─" * 20)]
        if len(rules) < 2 or rules[-1] != rules[-2] + 2:
            return None
        return lines[rules[-2] + 1].lstrip("❯").strip(" \xa0")

    def type(self, pane, text):
        """Types a prompt and sends it. A client still starting up can swallow the Enter: it is
        pressed again while the text stays in the input box."""
        self.tmux("send-keys", "-t", pane, "-l", text)
        wait_until(lambda: text[:40] in (self.input_line(pane) or ""), 20,
                   what="%r in the input box" % text)
        for _ in range(5):
            if "can't find pane" in self.tmux_error("send-keys", "-t", pane, "Enter"):
                return  # the prompt ended the client (/exit), and its window went with it
            try:
                wait_until(lambda: text[:40] not in (self.input_line(pane) or ""), 3,
                           what="the prompt to go")
                return
            except AssertionError:
                continue
        raise AssertionError("the prompt %r was never sent; the screen was:\n%s"
                             % (text, self.screen(pane)))

    def keys(self, *keys, pane):
        self.tmux("send-keys", "-t", pane, *keys)

    def answer(self, pane, key, showing):
        """Presses key on the dialog whose text matches `showing` until the dialog goes: one that
        has just been drawn may not take keys yet."""
        rx = re.compile(showing)
        for _ in range(5):
            self.tmux("send-keys", "-t", pane, key)
            try:
                wait_until(lambda: not rx.search(self.screen(pane)), 4, what="the dialog to go")
                return
            except AssertionError:
                continue
        raise AssertionError("the dialog %r stayed; the screen was:\n%s" % (showing, self.screen(pane)))

    def pane_pid(self, pane):
        return int(self.tmux("display-message", "-p", "-t", pane, "#{pane_pid}").strip())

    # -- the end ---------------------------------------------------------------------------------

    def close(self):
        if self.tmux_started:
            self.tmux("kill-server", check=False)  # our own server, by its own socket
        if self.service is not None and self.service.poll() is None:
            self.service.send_signal(signal.SIGTERM)
            try:
                self.service.wait(15)
            except subprocess.TimeoutExpired:
                self.service.kill()
                self.service.wait()
        if getattr(self, "service_log", None):
            self.service_log.close()
        self.api.stop()
        shutil.rmtree(self.root, ignore_errors=True)


def traced(argv, trace_file):
    return ["strace", "-f", "-qq", "-e", "trace=connect", "-e", "signal=none", "-o", trace_file] + argv


def _quote(arg):
    if re.fullmatch(r"[A-Za-z0-9_./=:-]+", arg):
        return arg
    return "'" + arg.replace("'", "'\"'\"'") + "'"


def descendants_named(pid, name):
    """Processes under pid (itself included) whose command name is name."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append((int(entry), comm))
    found, queue = [], [pid]
    try:
        with open("/proc/%d/comm" % pid) as f:
            if f.read().strip() == name:
                found.append(pid)
    except OSError:
        pass
    while queue:
        for child, comm in children.get(queue.pop(), []):
            if comm == name:
                found.append(child)
            queue.append(child)
    return found


def hook_durations(debug_file):
    """(event, milliseconds) for every hook run the client's debug log reports."""
    return [(event, ms) for event, _, ms in hook_runs(debug_file)]


def hook_runs(debug_file):
    """(event, exit status, milliseconds) for every hook run the client's debug log reports."""
    rx = re.compile(r"Hooks: (\w+)(?::\w+)? \[[^\]]*\] finished with status (\d+) \((\d+)ms\)")
    out = []
    with open(debug_file, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = rx.search(line)
            if m:
                out.append((m.group(1), int(m.group(2)), int(m.group(3))))
    return out


def inet_connections(trace_file):
    """Every (address, port) an strace -e connect log shows the traced processes reaching for."""
    rx = re.compile(r'connect\(\d+, \{sa_family=AF_INET6?, sin6?_port=htons\((\d+)\), '
                    r'(?:sin_addr=inet_addr\("([^"]+)"\)|sin6_flowinfo=[^,]*, '
                    r'inet_pton\(AF_INET6, "([^"]+)"\))')
    found = set()
    with open(trace_file, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = rx.search(line)
            if m:
                found.add((m.group(2) or m.group(3), int(m.group(1))))
    return found
