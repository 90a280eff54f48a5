"""The real installer, run as a child process against a temporary HOME.

Only the per-user service manager is replaced: `systemctl` on PATH is a small recorder in the
test's own folder (this machine has no systemd user session to give, and a test must never touch
the real one). The service binary is the real one from the build tree when it was built, else a
small stand-in that answers --version and serves /api/health.
"""

import ast
import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("VARNEL_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
BINARY_DIR = os.environ.get("VARNEL_BINARY_DIR") or os.path.join(SOURCE_DIR, "build")
BUILT_PAYLOAD = os.environ.get("VARNEL_PAYLOAD_BUILD_DIR") or os.path.join(
    BINARY_DIR, "share", "varnel", "payload")

HOOK_EVENTS = ["SessionStart", "SessionEnd", "UserPromptSubmit", "PreToolUse", "PostToolUse",
               "PostToolUseFailure", "PermissionRequest", "PermissionDenied", "Notification",
               "Elicitation", "ElicitationResult", "Interrupt", "Stop", "StopFailure",
               "SubagentStart", "SubagentStop", "PreCompact", "PostCompact"]
# What installations of the first releases registered.
FORMER_HOOK_EVENTS = ["SessionStart", "SessionEnd", "UserPromptSubmit", "PreToolUse",
                      "PostToolUse", "PermissionRequest", "Notification", "Stop"]


def installer_source():
    built = os.path.join(BUILT_PAYLOAD, "installer", "install.py")
    return built if os.path.isfile(built) else os.path.join(SOURCE_DIR, "installer", "install.py")


def real_binary():
    for path in (os.path.join(BUILT_PAYLOAD, "service", "varnel-service"),
                 os.path.join(BINARY_DIR, "bin", "varnel-service")):
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


STAND_IN = textwrap.dedent('''\
    #!{python}
    # Stands in for varnel-service where it was not built: --version and a health answer.
    import http.server, json, os, sys, urllib.parse
    if sys.argv[1:] == ["--version"]:
        print("varnel-service 0.0.0-stand-in")
        sys.exit(0)
    if sys.argv[1:] == ["serve"]:
        base = os.environ.get("VARNEL_BASE", "http://127.0.0.1:7676")
        port = urllib.parse.urlsplit(base).port
        class Health(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                ok = self.path == "/api/health" and self.headers.get("X-Tavrin") == "1"
                body = json.dumps({{"ok": True, "version": "0.0.0"}}).encode() if ok else b"{{}}"
                self.send_response(200 if ok else 403)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            def log_message(self, *args):
                pass
        http.server.HTTPServer(("127.0.0.1", port), Health).serve_forever()
    sys.exit(0)
''')

# Records every call; in "session" mode it behaves like a user manager with one unit, in "none"
# mode like a machine without a systemd user session (containers, CI).
FAKE_SYSTEMCTL = textwrap.dedent('''\
    #!{python}
    import json, os, sys
    here = os.path.dirname(os.path.abspath(__file__))
    args = sys.argv[1:]
    with open(os.path.join(here, "calls.jsonl"), "a") as log:
        log.write(json.dumps(args) + "\\n")
    mode = open(os.path.join(here, "mode")).read().strip()
    if mode != "session" or args[:1] != ["--user"]:
        sys.stderr.write("Failed to connect to bus: No medium found\\n")
        sys.exit(1)
    def flag(name, value=None):
        path = os.path.join(here, name)
        if value is None:
            return os.path.exists(path)
        if value:
            open(path, "w").close()
        elif os.path.exists(path):
            os.unlink(path)
    verb = args[1] if len(args) > 1 else ""
    if verb == "is-active":
        print("active" if flag("active") else "inactive"); sys.exit(0 if flag("active") else 3)
    if verb == "is-enabled":
        print("enabled" if flag("enabled") else "disabled"); sys.exit(0 if flag("enabled") else 1)
    if verb == "enable":
        flag("enabled", True)
    elif verb == "disable":
        flag("enabled", False)
        if "--now" in args:
            flag("active", False)
    elif verb in ("start", "restart"):
        flag("active", True)
    elif verb == "stop":
        flag("active", False)
    sys.exit(0)
''')


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_payload(folder, binary=None, extra=b""):
    """A payload folder with the installer and, unless binary is False, a service binary."""
    os.makedirs(os.path.join(folder, "installer"))
    shutil.copy2(installer_source(), os.path.join(folder, "installer", "install.py"))
    if binary is False:
        return folder
    os.makedirs(os.path.join(folder, "service"))
    target = os.path.join(folder, "service", "varnel-service")
    source = binary or real_binary()
    if source:
        shutil.copy2(source, target)
    else:
        with open(target, "w") as f:
            f.write(STAND_IN.format(python=sys.executable))
    if extra:
        with open(target, "ab") as f:
            f.write(extra)  # trailing bytes: still runs, but a different payload
    os.chmod(target, 0o755)
    return folder


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(root):
    """Every path under root with its type, mode and content: what "wrote nothing" compares."""
    result = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                value = ("link", os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                value = ("dir", stat.S_IMODE(st.st_mode))
            else:
                with open(path, "rb") as f:
                    value = ("file", stat.S_IMODE(st.st_mode), f.read())
            result[os.path.relpath(path, root)] = value
    return result


class InstallerTest(unittest.TestCase):
    payload = None  # the complete payload every test starts from

    @classmethod
    def setUpClass(cls):
        cls.shared = tempfile.mkdtemp(prefix="varnel-installer-payload-")
        if real_binary() and os.path.isfile(os.path.join(BUILT_PAYLOAD, "installer", "install.py")):
            cls.payload = BUILT_PAYLOAD  # the real payload the build assembled
        else:
            cls.payload = make_payload(os.path.join(cls.shared, "payload"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shared, ignore_errors=True)

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="varnel-installer-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.fakebin = os.path.join(self.tmp, "fakebin")
        os.makedirs(self.fakebin)
        systemctl = os.path.join(self.fakebin, "systemctl")
        with open(systemctl, "w") as f:
            f.write(FAKE_SYSTEMCTL.format(python=sys.executable))
        os.chmod(systemctl, 0o755)
        self.set_session(False)
        self.base = "http://127.0.0.1:%d" % free_port()  # nothing listens there
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "VARNEL_", "DBUS_")) and k not in ("HOME", "PATH")}
        env.update({"HOME": self.home, "PATH": self.fakebin + os.pathsep + "/usr/bin:/bin",
                    "VARNEL_BASE": self.base, "LC_ALL": "C.UTF-8"})
        self.env = env
        self.claude = os.path.join(self.home, ".claude")
        self.settings = os.path.join(self.claude, "settings.json")
        self.data = os.path.join(self.claude, "tavrin")
        self.binary = os.path.join(self.data, "bin", "varnel-service")
        self.unit = os.path.join(self.home, ".config", "systemd", "user", "varnel-service.service")
        self.processes = []

    def tearDown(self):
        for p in self.processes:  # only what this test started, by its own handle
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()

    # -- helpers ------------------------------------------------------------------------------

    def set_session(self, present):
        with open(os.path.join(self.fakebin, "mode"), "w") as f:
            f.write("session" if present else "none")

    def systemctl_calls(self):
        path = os.path.join(self.fakebin, "calls.jsonl")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f]

    def clear_calls(self):
        path = os.path.join(self.fakebin, "calls.jsonl")
        if os.path.exists(path):
            os.unlink(path)

    def run_installer(self, *args, payload=None, expect_ok=None):
        payload = payload or self.payload
        script = os.path.join(payload, "installer", "install.py")
        argv = [sys.executable, script] + list(args)
        if "--payload" not in args:
            argv += ["--payload", payload]
        p = subprocess.run(argv, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=120)
        out = p.stdout.decode("utf-8")
        self.assertNotIn("Traceback", out)
        # Exactly one JSON object, nothing around it.
        answer, end = json.JSONDecoder().raw_decode(out.strip())
        self.assertEqual(end, len(out.strip()), out)
        self.assertIsInstance(answer, dict)
        self.assertIs(type(answer.get("ok")), bool)
        self.assertEqual(p.returncode, 0 if answer["ok"] else (2 if answer.get("error") == "usage"
                                                                  else 1), answer)
        if not answer["ok"]:
            self.assertIsInstance(answer.get("message"), str)
            self.assertTrue(answer["message"])
            self.assertIsInstance(answer.get("error"), str)
        if expect_ok is not None:
            self.assertIs(answer["ok"], expect_ok, (answer, p.stderr.decode("utf-8", "replace")))
        for key in ("changes", "warnings"):
            if key in answer:
                self.assertIsInstance(answer[key], list)
                self.assertTrue(all(isinstance(s, str) for s in answer[key]), answer[key])
        return answer

    def write_settings(self, raw, mode=0o640):
        if raw is None:
            return
        os.makedirs(self.claude, exist_ok=True)
        with open(self.settings, "wb") as f:
            f.write(raw)
        os.chmod(self.settings, mode)

    def read_settings(self):
        with open(self.settings, "rb") as f:
            return json.loads(f.read().decode("utf-8"))

    def our_command(self, sub):
        return "'%s' %s" % (self.binary, sub)

    def our_entries(self, settings, event):
        found = []
        for group in settings.get("hooks", {}).get(event, []):
            for entry in group.get("hooks", []):
                if "varnel-service" in entry.get("command", "") and \
                        entry["command"].endswith(" hook") and ".claude/tavrin" in entry["command"]:
                    found.append((group, entry))
        return found

    def start_service_by_hand(self):
        p = subprocess.Popen([self.binary, "serve"], env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.processes.append(p)
        deadline = time.monotonic() + 30
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        while time.monotonic() < deadline:
            try:
                req = urllib.request.Request(self.base + "/api/health", headers={"X-Tavrin": "1"})
                with opener.open(req, timeout=1) as r:
                    if r.status == 200:
                        return p
            except OSError:
                time.sleep(0.1)
        self.fail("the service started by hand never answered")


USER_HOOKS = {
    "permissions": {"allow": ["Bash(ls:*)"]},
    "hooks": {
        "Stop": [{"hooks": [{"type": "command", "command": "notify-send 'Claude ha finito'"}]}],
        "PreToolUse": [{"matcher": "Bash",
                        "hooks": [{"type": "command", "command": "~/bin/guard.sh", "timeout": 3}]}],
        "SubagentStop": [{"hooks": [{"type": "command", "command": "echo sub"}]}],
    },
    "env": {"FOO": "città"},
}
USER_STATUSLINE = {"statusLine": {"type": "command", "command": "~/bin/riga.sh", "padding": 1},
                   "model": "opus"}
EVERYTHING = dict(USER_HOOKS, **USER_STATUSLINE)

# name -> (bytes of settings.json, or None for no file)
FIXTURES = {
    "no file": None,
    "empty file": b"",
    "empty object": b"{}\n",
    "user hooks": json.dumps(USER_HOOKS, indent=2, ensure_ascii=False).encode("utf-8"),
    "user status line": json.dumps(USER_STATUSLINE).encode("utf-8"),
    "hooks and status line, own formatting":
        json.dumps(EVERYTHING, indent=4, ensure_ascii=True).encode("utf-8") + b"\n\n",
    "empty hooks object": b'{"hooks": {}, "statusLine": {"type": "command", "command": "x"}}',
    "an event with an empty list": b'{"hooks": {"Stop": []}}',
}


def parsed(raw):
    if raw is None or not raw.strip():
        return {}
    return json.loads(raw.decode("utf-8"))


class RoundTripTest(InstallerTest):
    """install, status, install again, uninstall, over each settings.json a user may have."""

    def test_round_trip_gives_the_users_file_back(self):
        for name, raw in FIXTURES.items():
            with self.subTest(fixture=name):
                self.setUp_fixture(raw)
                self.check_round_trip(raw)

    def setUp_fixture(self, raw):
        self.tearDown()
        shutil.rmtree(self.home)
        os.makedirs(self.home)
        self.write_settings(raw)
        os.makedirs(self.data)
        self.keepsake = os.path.join(self.data, "chats.db")
        with open(self.keepsake, "w") as f:
            f.write("the service's own data")

    def check_round_trip(self, raw):
        original = parsed(raw)
        user_line = original.get("statusLine")

        before = snapshot(self.home)
        plan = self.run_installer("install", "--dry-run", expect_ok=True)
        self.assertEqual(snapshot(self.home), before, "a dry run wrote something")
        self.assertTrue(plan["changes"])
        self.assertTrue(any("a mano" in w for w in plan["warnings"]), plan["warnings"])

        done = self.run_installer("install", expect_ok=True)
        self.assertTrue(done["installed"])
        self.assertEqual(done["hooksRegistered"], len(HOOK_EVENTS))
        self.assertEqual(done["statusLine"], "chained" if user_line else "installed")
        self.assertEqual(plan["statusLine"], done["statusLine"])

        settings = self.read_settings()
        for event in HOOK_EVENTS:
            ours = self.our_entries(settings, event)
            self.assertEqual(len(ours), 1, event)
            group, entry = ours[0]
            # A permission request may wait for an answer given in Varnel; every other event is
            # quick.
            self.assertEqual(entry, {"type": "command", "command": self.our_command("hook"),
                                     "timeout": 600 if event == "PermissionRequest" else 5})
        # The user's own entries stay, in their places, before ours.
        for event, groups in original.get("hooks", {}).items():
            self.assertEqual(settings["hooks"][event][:len(groups)], groups, event)
        for key, value in original.items():
            if key not in ("hooks", "statusLine"):
                self.assertEqual(settings[key], value, key)
        self.assertEqual(settings["statusLine"], {"type": "command",
                                                  "command": self.our_command("statusline"),
                                                  "padding": 0})
        chain = os.path.join(self.data, "statusline-chain.json")
        if user_line:
            with open(chain) as f:
                self.assertEqual(json.load(f), user_line)
        else:
            self.assertFalse(os.path.exists(chain))
        if raw is not None:
            self.assertEqual(stat.S_IMODE(os.stat(self.settings).st_mode), 0o640)
            backups = os.listdir(os.path.join(self.data, "backups"))
            self.assertEqual(len(backups), 1)
            with open(os.path.join(self.data, "backups", backups[0]), "rb") as f:
                self.assertEqual(f.read(), raw)
        with open(self.binary, "rb") as a, \
                open(os.path.join(self.payload, "service", "varnel-service"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertTrue(os.access(self.binary, os.X_OK))
        with open(self.unit) as f:
            unit = f.read()
        self.assertIn('ExecStart="%s" serve\n' % self.binary, unit)
        self.assertIn("Restart=on-failure\n", unit)

        status = self.run_installer("status", expect_ok=True)
        self.assertIs(status["installed"], True)
        self.assertIs(status["updateAvailable"], False)
        self.assertIs(status["serviceReachable"], False)
        self.assertEqual(status["hooksRegistered"], len(HOOK_EVENTS))
        self.assertEqual(status["hooksExpected"], len(HOOK_EVENTS))
        self.assertEqual(status["statusLine"], done["statusLine"])
        self.assertEqual(status["bundledHash"], done["bundledHash"])
        self.assertRegex(status["bundledHash"], "^[0-9a-f]{64}$")
        self.assertIsInstance(status["jq"], str)  # the hooks' own reader: never "jq missing"
        self.assertIs(status["claudeFound"], True)

        # Installing twice changes nothing the second time.
        before = snapshot(self.home)
        again = self.run_installer("install", expect_ok=True)
        self.assertEqual(again["changes"], [])
        self.assertEqual(snapshot(self.home), before)

        before = snapshot(self.home)
        plan = self.run_installer("uninstall", "--dry-run", expect_ok=True)
        self.assertTrue(plan["changes"])
        self.assertEqual(snapshot(self.home), before, "a dry run wrote something")

        gone = self.run_installer("uninstall", expect_ok=True)
        self.assertIs(gone["installed"], False)
        if raw is None:
            self.assertFalse(os.path.exists(self.settings))
        else:
            with open(self.settings, "rb") as f:
                back = f.read()
            self.assertEqual(parsed(back), original)
            self.assertEqual(back, raw)  # even the user's own formatting
            self.assertEqual(stat.S_IMODE(os.stat(self.settings).st_mode), 0o640)
        for path in (chain, self.binary, self.unit, os.path.join(self.data, "installed.json")):
            self.assertFalse(os.path.lexists(path), path)
        self.assertTrue(os.path.isfile(self.keepsake), "the data folder must stay")

        status = self.run_installer("status", expect_ok=True)
        self.assertIs(status["installed"], False)
        self.assertEqual(status["hooksRegistered"], 0)
        self.assertEqual(status["statusLine"], "other" if user_line else "absent")


class RefusalTest(InstallerTest):
    """A settings.json the installer cannot safely edit is never rewritten."""

    CASES = {
        # name -> (bytes, error)
        "not JSON": (b'{"hooks": {', "settings_invalid"),
        "trailing comma": (b'{"a": 1,}', "settings_invalid"),
        "a list": (b"[1, 2]", "settings_invalid"),
        "NaN": (b'{"a": NaN}', "settings_invalid"),
        "not UTF-8": (b'{"a": "\xff"}', "settings_invalid"),
        "hooks not an object": (b'{"hooks": "none"}', "settings_unexpected"),
        "an event not a list": (b'{"hooks": {"Stop": {}}}', "settings_unexpected"),
    }

    def test_unusable_settings_are_left_alone(self):
        for name, (raw, error) in self.CASES.items():
            for args in (("install", "--dry-run"), ("install",)):
                with self.subTest(settings=name, command=args):
                    self.write_settings(raw)
                    before = snapshot(self.home)
                    answer = self.run_installer(*args, expect_ok=False)
                    self.assertEqual(answer["error"], error)
                    self.assertIn("settings.json", answer["message"])
                    self.assertEqual(snapshot(self.home), before)

    def test_uninstall_refuses_and_keeps_everything_when_settings_break(self):
        self.run_installer("install", expect_ok=True)
        for name, (raw, error) in self.CASES.items():
            if error != "settings_invalid":
                continue
            with self.subTest(settings=name):
                self.write_settings(raw)
                before = snapshot(self.home)
                answer = self.run_installer("uninstall", expect_ok=False)
                self.assertEqual(answer["error"], error)
                # Nothing goes: removing the binary would leave hooks that fail in every chat.
                self.assertEqual(snapshot(self.home), before)

    def test_uninstall_leaves_odd_shapes_it_does_not_own(self):
        # Readable settings with a shape we would not add to: ours elsewhere still go, the odd
        # value stays exactly as the user wrote it.
        self.run_installer("install", expect_ok=True)
        settings = self.read_settings()
        settings["hooks"]["Stop"] = {"odd": True}
        with open(self.settings, "w") as f:
            json.dump(settings, f)
        self.run_installer("uninstall", expect_ok=True)
        self.assertEqual(self.read_settings(), {"hooks": {"Stop": {"odd": True}}})
        self.assertFalse(os.path.exists(self.binary))

    def test_status_still_answers_with_a_warning(self):
        self.write_settings(b"{oops")
        answer = self.run_installer("status", expect_ok=True)
        self.assertEqual(answer["hooksRegistered"], 0)
        self.assertEqual(answer["statusLine"], "unknown")
        self.assertTrue(any("settings.json" in w for w in answer["warnings"]))


class PayloadTest(InstallerTest):

    def test_payload_without_the_binary(self):
        payload = make_payload(os.path.join(self.tmp, "nobinary"), binary=False)
        for args in (("install", "--dry-run"), ("install",)):
            with self.subTest(command=args):
                before = snapshot(self.home)
                answer = self.run_installer(*args, payload=payload, expect_ok=False)
                self.assertEqual(answer["error"], "payload_incomplete")
                self.assertEqual(snapshot(self.home), before)
        status = self.run_installer("status", payload=payload, expect_ok=True)
        self.assertIs(status["installed"], False)
        self.assertRegex(status["bundledHash"], "^[0-9a-f]{64}$")

    def test_missing_payload_folder(self):
        answer = self.run_installer("install", "--payload", os.path.join(self.tmp, "nowhere"),
                                    expect_ok=False)
        self.assertEqual(answer["error"], "payload_missing")

    def test_a_new_payload_is_an_update(self):
        first = self.run_installer("install", expect_ok=True)
        newer = make_payload(os.path.join(self.tmp, "newer"),
                             binary=os.path.join(self.payload, "service", "varnel-service"),
                             extra=b"\0newer build")
        settings_before = read_file(self.settings)

        status = self.run_installer("status", payload=newer, expect_ok=True)
        self.assertIs(status["updateAvailable"], True)
        self.assertNotEqual(status["bundledHash"], first["bundledHash"])
        self.assertEqual(status["installedHash"], first["bundledHash"])

        plan = self.run_installer("install", "--dry-run", payload=newer, expect_ok=True)
        self.assertTrue(any("Aggiorno il servizio" in c for c in plan["changes"]), plan)
        self.assertFalse(any("hook" in c for c in plan["changes"]), plan)

        self.run_installer("install", payload=newer, expect_ok=True)
        with open(self.binary, "rb") as a, \
                open(os.path.join(newer, "service", "varnel-service"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(read_file(self.settings), settings_before)
        status = self.run_installer("status", payload=newer, expect_ok=True)
        self.assertIs(status["updateAvailable"], False)
        # The same status asked from the older copy of the application: its payload differs.
        self.assertIs(self.run_installer("status", expect_ok=True)["updateAvailable"], True)


    def test_an_installation_with_the_former_events_gets_the_new_ones_by_updating(self):
        self.write_settings(json.dumps(USER_HOOKS).encode("utf-8"))
        self.run_installer("install", expect_ok=True)
        # Make it look like a first-release installation: its record, and only its eight events.
        settings = self.read_settings()
        for event in set(HOOK_EVENTS) - set(FORMER_HOOK_EVENTS):
            groups = settings["hooks"][event]
            groups[:] = [g for g in groups if not self.our_entries({"hooks": {event: [g]}}, event)]
            if not groups:
                del settings["hooks"][event]
        self.write_settings(json.dumps(settings, indent=2).encode("utf-8"))
        with open(os.path.join(self.data, "installed.json")) as f:
            record = json.load(f)
        record["bundledHash"] = "0" * 64
        with open(os.path.join(self.data, "installed.json"), "w") as f:
            json.dump(record, f)

        status = self.run_installer("status", expect_ok=True)
        self.assertIs(status["updateAvailable"], True)
        self.assertEqual(status["hooksRegistered"], len(FORMER_HOOK_EVENTS))
        self.assertEqual(status["hooksExpected"], len(HOOK_EVENTS))

        update = self.run_installer("install", expect_ok=True)
        added = [c for c in update["changes"] if c.startswith("Aggiungo")]
        self.assertEqual(len(added), 1, update["changes"])
        for event in set(HOOK_EVENTS) - set(FORMER_HOOK_EVENTS):
            self.assertIn(event, added[0])
        settings = self.read_settings()
        for event in HOOK_EVENTS:
            self.assertEqual(len(self.our_entries(settings, event)), 1, event)
        for event, groups in USER_HOOKS["hooks"].items():  # the user's own stay first
            self.assertEqual(settings["hooks"][event][:len(groups)], groups, event)
        status = self.run_installer("status", expect_ok=True)
        self.assertIs(status["updateAvailable"], False)
        self.assertEqual(status["hooksRegistered"], len(HOOK_EVENTS))

        before = snapshot(self.home)
        again = self.run_installer("install", expect_ok=True)
        self.assertEqual(again["changes"], [])
        self.assertEqual(snapshot(self.home), before, "a second install changed something")


class AgentTest(InstallerTest):

    def test_with_a_systemd_user_session(self):
        self.set_session(True)
        done = self.run_installer("install", expect_ok=True)
        calls = self.systemctl_calls()
        self.assertIn(["--user", "daemon-reload"], calls)
        self.assertIn(["--user", "enable", "varnel-service.service"], calls)
        self.assertIn(["--user", "restart", "varnel-service.service"], calls)
        self.assertTrue(all(c[0] == "--user" for c in calls), calls)
        self.assertIn("Avvio il servizio", done["changes"])
        self.assertFalse(any("a mano" in w and "sessione" in w for w in done["warnings"]))

        status = self.run_installer("status", expect_ok=True)
        self.assertIs(status["running"], True)
        self.assertEqual(status["agent"], "systemd")

        self.clear_calls()
        again = self.run_installer("install", expect_ok=True)
        self.assertEqual(again["changes"], [])
        changing = [c for c in self.systemctl_calls()
                    if c[1] not in ("show-environment", "is-active", "is-enabled")]
        self.assertEqual(changing, [])

        self.clear_calls()
        self.run_installer("uninstall", expect_ok=True)
        calls = self.systemctl_calls()
        self.assertIn(["--user", "disable", "--now", "varnel-service.service"], calls)
        self.assertLess(calls.index(["--user", "disable", "--now", "varnel-service.service"]),
                        calls.index(["--user", "daemon-reload"]))
        self.assertFalse(os.path.exists(self.unit))
        self.assertIs(self.run_installer("status", expect_ok=True)["running"], False)

    def test_without_a_session_the_service_can_be_started_by_hand(self):
        done = self.run_installer("install", expect_ok=True)
        manual = [w for w in done["warnings"] if "a mano" in w]
        self.assertEqual(len(manual), 1, done["warnings"])
        self.assertIn("'%s' serve" % self.binary, manual[0])
        # The unit is linked as "enable" would, for the next login that has a user manager.
        wants = os.path.join(os.path.dirname(self.unit), "default.target.wants",
                             "varnel-service.service")
        self.assertEqual(os.path.realpath(wants), os.path.realpath(self.unit))

        self.start_service_by_hand()
        status = self.run_installer("status", expect_ok=True)
        self.assertIs(status["serviceReachable"], True)

        gone = self.run_installer("uninstall", expect_ok=True)
        self.assertTrue(any("a mano" in w for w in gone["warnings"]), gone["warnings"])
        self.assertFalse(os.path.lexists(wants))


class OwnEntriesTest(InstallerTest):
    """Ours are recognised by the binary they run, not by their exact text."""

    def test_uninstall_takes_exactly_ours(self):
        self.write_settings(json.dumps(USER_HOOKS).encode("utf-8"))
        self.run_installer("install", expect_ok=True)
        settings = self.read_settings()
        hooks = settings["hooks"]
        # The user re-quotes one of ours, moves another into their own group, and adds commands
        # that merely mention the service or run another copy of it.
        hooks["SessionStart"][0]["hooks"][0]["command"] = '"%s" hook' % self.binary
        moved = hooks["Stop"].pop()["hooks"][0]
        hooks["Stop"][0]["hooks"].append(moved)
        theirs = [{"type": "command", "command": "echo varnel-service hook"},
                  {"type": "command", "command": "/usr/local/bin/varnel-service hook"},
                  {"type": "command", "command": "'%s' serve" % self.binary}]
        hooks["Notification"].append({"matcher": "", "hooks": theirs})
        with open(self.settings, "w") as f:
            json.dump(settings, f)

        self.assertEqual(self.run_installer("status", expect_ok=True)["hooksRegistered"],
                         len(HOOK_EVENTS))
        self.run_installer("uninstall", expect_ok=True)
        after = self.read_settings()
        expected = json.loads(json.dumps(USER_HOOKS))
        expected["hooks"]["Notification"] = [{"matcher": "", "hooks": theirs}]
        self.assertEqual(after, expected)

    def test_entries_from_an_earlier_home_are_replaced_not_doubled(self):
        old = "'/old/home/.claude/tavrin/bin/varnel-service' hook"
        self.write_settings(json.dumps({"hooks": {
            "Stop": [{"hooks": [{"type": "command", "command": old, "timeout": 5},
                                {"type": "command", "command": "say done"}]}],
        }}).encode("utf-8"))
        answer = self.run_installer("install", expect_ok=True)
        self.assertTrue(any("Aggiorno gli hook" in c for c in answer["changes"]), answer)
        settings = self.read_settings()
        for event in HOOK_EVENTS:
            self.assertEqual(len(self.our_entries(settings, event)), 1, event)
        self.assertEqual(settings["hooks"]["Stop"][0],
                         {"hooks": [{"type": "command", "command": "say done"}]})

    def test_a_status_line_the_user_set_after_install_stays(self):
        self.write_settings(json.dumps(USER_STATUSLINE).encode("utf-8"))
        self.run_installer("install", expect_ok=True)
        settings = self.read_settings()
        settings["statusLine"] = {"type": "command", "command": "~/bin/nuova.sh"}
        with open(self.settings, "w") as f:
            json.dump(settings, f)
        self.assertEqual(self.run_installer("status", expect_ok=True)["statusLine"], "other")

        gone = self.run_installer("uninstall", expect_ok=True)
        self.assertEqual(self.read_settings()["statusLine"],
                         {"type": "command", "command": "~/bin/nuova.sh"})
        self.assertTrue(gone["warnings"])
        # The former line is kept aside, not run by anything.
        self.assertFalse(os.path.exists(os.path.join(self.data, "statusline-chain.json")))
        aside = [n for n in os.listdir(self.data) if n.startswith("statusline-chain-")]
        self.assertEqual(len(aside), 1)

    def test_settings_reached_through_a_link_stay_a_link(self):
        dotfiles = os.path.join(self.home, "dotfiles")
        os.makedirs(dotfiles)
        target = os.path.join(dotfiles, "claude.json")
        raw = json.dumps(EVERYTHING).encode("utf-8")
        with open(target, "wb") as f:
            f.write(raw)
        os.makedirs(self.claude)
        os.symlink(target, self.settings)

        self.run_installer("install", expect_ok=True)
        self.assertTrue(os.path.islink(self.settings))
        self.assertEqual(len(self.our_entries(self.read_settings(), "Stop")), 1)
        self.run_installer("uninstall", expect_ok=True)
        self.assertTrue(os.path.islink(self.settings))
        self.assertEqual(read_file(target), raw)


@unittest.skipUnless(real_binary(), "needs the service binary from the build tree")
class WithTheServiceTest(InstallerTest):
    """The commands the installer registers, run the way Claude Code runs them."""

    def test_registered_commands_reach_the_service_and_the_chained_line(self):
        user_line = {"type": "command",
                     "command": "cat >/dev/null; printf 'riga %s\\n' \"dell'utente\""}
        self.write_settings(json.dumps({"statusLine": user_line}).encode("utf-8"))
        self.run_installer("install", expect_ok=True)
        settings = self.read_settings()
        redraw = json.dumps({"session_id": "s1", "cwd": self.home,
                             "model": {"display_name": "Opus 4.1"}}).encode("utf-8")
        line = subprocess.run(["/bin/sh", "-c", settings["statusLine"]["command"]],
                              input=redraw, env=self.env, stdout=subprocess.PIPE, timeout=60)
        self.assertEqual(line.returncode, 0)
        self.assertEqual(line.stdout.decode("utf-8").splitlines()[0], "riga dell'utente")

        event = json.dumps({"session_id": "s1", "cwd": self.home, "hook_event_name": "Stop",
                            "stop_hook_active": False}).encode("utf-8")
        command = settings["hooks"]["Stop"][-1]["hooks"][0]["command"]
        hook = subprocess.run(["/bin/sh", "-c", command], input=event, env=self.env,
                              stdout=subprocess.PIPE, timeout=60)
        self.assertEqual(hook.returncode, 0)
        self.assertEqual(hook.stdout, b"")  # Claude Code would act on anything printed here


class AwkwardHomeTest(InstallerTest):

    def test_a_home_with_spaces_and_quotes(self):
        home = os.path.join(self.tmp, "my home", "o'brien $x %i")
        os.makedirs(home)
        self.env["HOME"] = home
        binary = os.path.join(home, ".claude", "tavrin", "bin", "varnel-service")
        self.run_installer("install", expect_ok=True)
        with open(os.path.join(home, ".claude", "settings.json")) as f:
            settings = json.load(f)
        commands = [settings["statusLine"]["command"]] + [
            groups[0]["hooks"][0]["command"] for groups in settings["hooks"].values()]
        for command in commands:
            # What Claude Code does with it: hand it to the shell. It must reach our binary.
            self.assertRegex(command, r" (hook|statusline)$")
            probe = command.rsplit(" ", 1)[0] + " --version"
            out = subprocess.run(["/bin/sh", "-c", probe], env=self.env, stdout=subprocess.PIPE,
                                 timeout=60)
            self.assertEqual(out.returncode, 0, command)
            self.assertTrue(out.stdout.strip(), command)
        self.assert_systemd_accepts(os.path.join(home, ".config", "systemd", "user",
                                                 "varnel-service.service"))
        self.run_installer("uninstall", expect_ok=True)
        self.assertFalse(os.path.exists(os.path.join(home, ".claude", "settings.json")))
        self.assertFalse(os.path.exists(binary))


    def assert_systemd_accepts(self, unit):
        analyze = shutil.which("systemd-analyze")
        if not analyze:
            self.skipTest("systemd-analyze is not installed here")
        runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(self.env, XDG_RUNTIME_DIR=runtime, PATH="/usr/bin:/bin")
        p = subprocess.run([analyze, "verify", "--user", unit], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=60)
        out = p.stdout.decode("utf-8", "replace")
        self.assertEqual(p.returncode, 0, out)
        self.assertNotIn("special characters", out)
        self.assertNotIn("not executable", out)

    def test_homes_systemd_would_refuse_as_written(self):
        for name in ("it's", 'say "hi"', "back\\slash", "cost $5 100%", "all 'of\" \\ $x %i"):
            with self.subTest(home=name):
                home = os.path.join(self.tmp, "homes", name)
                os.makedirs(home)
                self.env["HOME"] = home
                self.run_installer("install", expect_ok=True)
                self.assert_systemd_accepts(os.path.join(home, ".config", "systemd", "user",
                                                         "varnel-service.service"))


class OwnFilesTest(InstallerTest):
    """The installer's own files are replaced, never written through a link planted there."""

    def test_links_in_place_of_our_files_are_not_followed(self):
        self.write_settings(json.dumps(USER_STATUSLINE).encode("utf-8"))
        outside = os.path.join(self.tmp, "outside")
        os.makedirs(outside)
        os.makedirs(self.data)
        precious = b"precious, not the installer's\n"
        for name in ("installed.json", "statusline-chain.json"):
            victim = os.path.join(outside, name)
            with open(victim, "wb") as f:
                f.write(precious)
            os.symlink(victim, os.path.join(self.data, name))
        self.run_installer("install", expect_ok=True)
        for name in ("installed.json", "statusline-chain.json"):
            self.assertEqual(read_file(os.path.join(outside, name)), precious, name)
            self.assertFalse(os.path.islink(os.path.join(self.data, name)), name)
        chain = json.loads(read_file(os.path.join(self.data, "statusline-chain.json")))
        self.assertEqual(chain["command"], "~/bin/riga.sh")


class SettingsValuesTest(InstallerTest):
    """Every value the user wrote goes back exactly as written, or the file is left alone."""

    def test_numbers_are_written_back_as_written(self):
        raw = (b'{\n  "big": 1e400,\n  "tiny": -1E-400,\n  "price": 1.10,\n  "zero": -0,\n'
               b'  "huge": 123456789012345678901234567890,\n  "nested": {"list": [2.50, 1e2]}\n}\n')
        self.write_settings(raw)
        self.run_installer("install", expect_ok=True)
        text = read_file(self.settings).decode("utf-8")
        for literal in ('"big": 1e400', '"tiny": -1E-400', '"price": 1.10', '"zero": -0',
                        '"huge": 123456789012345678901234567890', "2.50", "1e2"):
            self.assertIn(literal, text)
        self.assertNotIn("Infinity", text)
        json.loads(text, parse_constant=lambda name: self.fail("%s is not JSON" % name))
        # Uninstall still reads it, and gives the user's own bytes back.
        self.run_installer("uninstall", expect_ok=True)
        self.assertEqual(read_file(self.settings), raw)

    def test_a_read_only_settings_file_is_refused(self):
        for command in (("install", "--dry-run"), ("install",)):
            with self.subTest(command=command):
                self.write_settings(b'{"model": "opus"}\n', mode=0o444)
                before = snapshot(self.home)
                answer = self.run_installer(*command, expect_ok=False)
                self.assertEqual(answer["error"], "settings_readonly")
                self.assertIn("settings.json", answer["message"])
                self.assertEqual(snapshot(self.home), before)
        # Made read-only after an install: uninstall refuses too, and keeps everything.
        os.chmod(self.settings, 0o644)
        self.run_installer("install", expect_ok=True)
        os.chmod(self.settings, 0o444)
        before = snapshot(self.home)
        answer = self.run_installer("uninstall", expect_ok=False)
        self.assertEqual(answer["error"], "settings_readonly")
        self.assertEqual(snapshot(self.home), before)


class CommandLineTest(InstallerTest):

    def test_malformed_command_lines(self):
        cases = [[], ["frobnicate"], ["install", "--bogus"], ["status", "--dry-run"],
                 ["install", "uninstall"]]
        for argv in cases:
            with self.subTest(argv=argv):
                answer = self.run_installer(*argv, expect_ok=False)
                self.assertEqual(answer["error"], "usage")
        answer = self.run_installer("install", "--payload", expect_ok=False)
        self.assertEqual(answer["error"], "usage")

    def test_a_failure_on_disk_is_an_answer_not_a_traceback(self):
        with open(os.path.join(self.home, ".claude"), "w") as f:
            f.write("not a folder")
        answer = self.run_installer("install", expect_ok=False)
        self.assertIn(".claude", answer["message"])

    def test_a_second_run_waits_its_turn(self):
        import fcntl
        os.makedirs(self.data)
        with open(os.path.join(self.data, ".installer.lock"), "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            before = snapshot(self.home)
            answer = self.run_installer("install", expect_ok=False)
            self.assertEqual(answer["error"], "busy")
            self.assertEqual(snapshot(self.home), before)
        self.run_installer("install", expect_ok=True)

    def test_runs_under_python_3_9(self):
        with open(installer_source()) as f:
            ast.parse(f.read(), feature_version=(3, 9))


if __name__ == "__main__":
    unittest.main()
