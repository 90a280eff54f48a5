#!/usr/bin/env python3
"""Installs, inspects and removes Varnel's local service and its Claude Code hooks.

    install.py status              --payload DIR
    install.py install [--dry-run] --payload DIR
    install.py uninstall [--dry-run] --payload DIR

Every run prints exactly one JSON object on standard output ("ok" true or false, with "message"
and "error" on failure); anything else this program or its children have to say goes to standard
error. The exit status is 0 on success, 1 on failure and 2 for a malformed command line.

Python 3.9 or later, standard library only: it runs under whatever Python 3 the user has.
"""

from __future__ import annotations

import copy
import datetime
import hashlib
import json
import os
import plistlib
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.parse
import urllib.request

try:
    import fcntl
except ImportError:  # not on a POSIX system: runs are still serialised by the application
    fcntl = None

SERVICE = "varnel-service"
UNIT_NAME = "varnel-service.service"
LAUNCHD_LABEL = "com.varnel.service"
DEFAULT_BASE = "http://127.0.0.1:7676"

# The events the service needs to follow a chat from start to end: every one that changes what a
# chat is doing (working, waiting for the user, done, closed). Events that accept no matcher are
# registered without one; for the others an empty matcher means "all".
HOOK_EVENTS = (
    "SessionStart",
    "SessionEnd",
    "UserPromptSubmit",
    "PreToolUse",
    "PostToolUse",
    "PostToolUseFailure",
    "PermissionRequest",
    "PermissionDenied",
    "Notification",
    "Elicitation",
    "ElicitationResult",
    "Interrupt",
    "Stop",
    "StopFailure",
    "SubagentStart",
    "SubagentStop",
    "PreCompact",
    "PostCompact",
)
EVENTS_WITHOUT_MATCHER = frozenset(("UserPromptSubmit", "Stop", "Interrupt"))
HOOK_TIMEOUT = 5
# A permission request may wait for the user's answer from Varnel (when they turned that on).
# Claude Code shows its own dialog at once all the same, so this never delays the user; the hook
# gives up well inside this limit (the service's kPermissionWaitSeconds).
PERMISSION_HOOK_TIMEOUT = 600
RECORD_FORMAT = 1

# Child processes (systemctl, launchctl, the service's --version) get this long before we give up
# on them, so a wedged user manager can never hang the application's setup queue.
CHILD_TIMEOUT = 20
# After starting the agent, how long to wait for the service to answer before warning.
START_WAIT = 4.0


class Failure(Exception):
    """A run that cannot go on; becomes the "ok": false answer."""

    def __init__(self, message: str, error: str = "failed"):
        super().__init__(message)
        self.message = message
        self.error = error


# ---------------------------------------------------------------------------------------------
# Paths


class Paths:
    def __init__(self, home: str, payload: str):
        j = os.path.join
        self.home = home
        self.claude = j(home, ".claude")
        self.settings = j(self.claude, "settings.json")
        self.data = j(self.claude, "tavrin")
        self.bin_dir = j(self.data, "bin")
        self.binary = j(self.bin_dir, SERVICE)
        self.record = j(self.data, "installed.json")
        self.chain = j(self.data, "statusline-chain.json")
        self.backups = j(self.data, "backups")
        self.lock = j(self.data, ".installer.lock")
        self.unit = j(home, ".config", "systemd", "user", UNIT_NAME)
        self.plist = j(home, "Library", "LaunchAgents", LAUNCHD_LABEL + ".plist")
        self.payload = payload
        self.payload_installer = j(payload, "installer", "install.py")
        self.payload_binary = j(payload, "service", SERVICE)

    def tilde(self, path: str) -> str:
        """The path as the user would type it, for texts shown in the application."""
        home = self.home.rstrip(os.sep)
        if home and (path == home or path.startswith(home + os.sep)):
            return "~" + path[len(home):]
        return path


def shell_quote(path: str) -> str:
    # Always single quotes, so the command reads the same whatever the path contains.
    return "'" + path.replace("'", "'\"'\"'") + "'"


def hook_command(paths: Paths) -> str:
    return shell_quote(paths.binary) + " hook"


def statusline_command(paths: Paths) -> str:
    return shell_quote(paths.binary) + " statusline"


def statusline_entry(paths: Paths) -> dict:
    return {"type": "command", "command": statusline_command(paths), "padding": 0}


def hook_timeout(event: str) -> int:
    return PERMISSION_HOOK_TIMEOUT if event == "PermissionRequest" else HOOK_TIMEOUT


def hook_entry(paths: Paths, event: str) -> dict:
    return {"type": "command", "command": hook_command(paths), "timeout": hook_timeout(event)}


def hook_group(paths: Paths, event: str) -> dict:
    group: dict = {}
    if event not in EVENTS_WITHOUT_MATCHER:
        group["matcher"] = ""
    group["hooks"] = [hook_entry(paths, event)]
    return group


_OUR_TAIL = os.sep + os.path.join(".claude", "tavrin", "bin", SERVICE)


def our_subcommand(paths: Paths, command) -> str | None:
    """"hook" or "statusline" when command runs our installed binary, else None.

    Recognised by the binary it runs rather than by the exact text, so an entry the user re-quoted
    or wrote with ~ or $HOME is still ours, and one from an earlier HOME is cleaned up too. Any
    command that runs some other program is the user's and is never touched.
    """
    if not isinstance(command, str):
        return None
    try:
        words = shlex.split(command)
    except ValueError:
        return None
    if len(words) < 2:
        return None
    program = words[0]
    for prefix in ("~/", "$HOME/", "${HOME}/"):
        if program.startswith(prefix):
            program = os.path.join(paths.home, program[len(prefix):])
            break
    program = os.path.normpath(program)
    if program != paths.binary and not program.endswith(_OUR_TAIL):
        return None
    if words[1] in ("hook", "statusline"):
        return words[1]
    return None


# ---------------------------------------------------------------------------------------------
# Small file helpers


def read_bytes(path: str) -> bytes | None:
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def sha256_file(path: str) -> str | None:
    h = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for chunk in iter(lambda: f.read(1 << 20), b""):
                h.update(chunk)
    except (FileNotFoundError, IsADirectoryError, NotADirectoryError):
        return None
    return h.hexdigest()


def make_dirs(path: str) -> None:
    # Our folders hold chat titles and prompts: only the user reads them.
    os.makedirs(path, mode=0o700, exist_ok=True)


def write_atomic(path: str, data: bytes, mode: int | None = None, follow_links: bool = True) -> None:
    """Replaces path's content in one step: a crash leaves the old file or the new one.

    With follow_links, writes through a symbolic link (a dotfiles manager's link to the user's
    settings stays a link) and keeps the file's permissions, and its owner where we are allowed to
    set it. Our own files are written with follow_links False: a link planted in their place is
    replaced, never written through, so nothing outside our folder can be overwritten by us.
    """
    if follow_links:
        real = os.path.realpath(path)
    else:
        real = os.path.join(os.path.realpath(os.path.dirname(path)), os.path.basename(path))
    folder = os.path.dirname(real)
    old = None
    try:
        old = os.stat(real) if follow_links else os.lstat(real)
        if not follow_links and not stat.S_ISREG(old.st_mode):
            old = None
    except FileNotFoundError:
        pass
    if mode is None:
        mode = stat.S_IMODE(old.st_mode) if old else 0o600
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(real) + ".", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, mode)
        if old is not None and hasattr(os, "geteuid") and os.geteuid() == 0:
            try:
                os.chown(tmp, old.st_uid, old.st_gid)
            except OSError:
                pass
        os.replace(tmp, real)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    try:
        dfd = os.open(folder, os.O_RDONLY)
        try:
            os.fsync(dfd)
        finally:
            os.close(dfd)
    except OSError:
        pass


def copy_atomic(src: str, dst: str, mode: int) -> None:
    # Replacing (not rewriting) the binary also works while the old one is running.
    folder = os.path.dirname(dst)
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(dst) + ".", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "wb") as out, open(src, "rb") as inp:
            shutil.copyfileobj(inp, out, 1 << 20)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(tmp, mode)
        os.replace(tmp, dst)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def remove_file(path: str) -> bool:
    try:
        os.unlink(path)
        return True
    except FileNotFoundError:
        return False


def set_aside(path: str) -> str | None:
    """Renames a file we no longer use to a dated name beside it, instead of deleting it."""
    if not os.path.lexists(path):
        return None
    base, ext = os.path.splitext(path)
    target = unique_name(base + "-" + timestamp(), ext)
    os.replace(path, target)
    return target


def timestamp() -> str:
    return datetime.datetime.now().strftime("%Y%m%d-%H%M%S")


def unique_name(base: str, ext: str) -> str:
    candidate = base + ext
    n = 2
    while os.path.lexists(candidate):
        candidate = "%s-%d%s" % (base, n, ext)
        n += 1
    return candidate


class JsonNumber:
    """A number read from the user's settings, written back exactly as the user wrote it.

    Python would read 1e400 as infinity and write it back as Infinity (not JSON, so Claude Code
    could no longer read its settings), and 1.10 as 1.1: the text itself is what is kept.
    """

    text = ""

    def __deepcopy__(self, memo):
        return self

    def __copy__(self):
        return self


class JsonFloat(JsonNumber, float):
    def __new__(cls, text: str):
        number = float.__new__(cls, text)
        number.text = text
        return number


class JsonInt(JsonNumber, int):
    def __new__(cls, text: str):
        number = int.__new__(cls, text)
        number.text = text
        return number


def _encode(value, level: int, ascii_only: bool) -> str:
    # The layout of json.dumps(indent=2), with the user's numbers as they wrote them.
    if isinstance(value, JsonNumber):
        return value.text
    if isinstance(value, dict):
        if not value:
            return "{}"
        pad = "  " * (level + 1)
        items = [
            pad + json.dumps(str(k), ensure_ascii=ascii_only) + ": " + _encode(v, level + 1, ascii_only)
            for k, v in value.items()
        ]
        return "{\n" + ",\n".join(items) + "\n" + "  " * level + "}"
    if isinstance(value, (list, tuple)):
        if not value:
            return "[]"
        pad = "  " * (level + 1)
        items = [pad + _encode(v, level + 1, ascii_only) for v in value]
        return "[\n" + ",\n".join(items) + "\n" + "  " * level + "]"
    # Our own values: never a number JSON cannot hold.
    return json.dumps(value, ensure_ascii=ascii_only, allow_nan=False)


def dump_json(value) -> bytes:
    # Two-space indentation like Claude Code's own writes; a lone surrogate (from a \udcXX escape
    # in the file) cannot be UTF-8, so such a file keeps its escapes instead.
    try:
        return (_encode(value, 0, False) + "\n").encode("utf-8")
    except UnicodeEncodeError:
        return (_encode(value, 0, True) + "\n").encode("utf-8")


# ---------------------------------------------------------------------------------------------
# Claude Code's settings file


class SettingsFile:
    """What ~/.claude/settings.json holds: "absent", "empty" (only white space), "present"
    (a JSON object) or "invalid" (anything else; such a file is never rewritten)."""

    def __init__(self, paths: Paths):
        self.path = paths.settings
        self.display = paths.tilde(paths.settings)
        self.raw: bytes | None = None
        self.state = "absent"
        self.data: dict = {}
        self.problem = ""
        self._read()

    def _read(self) -> None:
        if os.path.isdir(self.path):
            self.state = "invalid"
            self.problem = "%s è una cartella, non un file." % self.display
            return
        try:
            self.raw = read_bytes(self.path)
        except OSError as e:
            self.state = "invalid"
            self.problem = "Non riesco a leggere %s: %s." % (self.display, e.strerror or e)
            return
        if self.raw is None:
            self.state = "absent"
            return
        parsed = parse_settings(self.raw)
        if isinstance(parsed, str):
            self.state = "invalid"
            self.problem = "%s %s" % (self.display, parsed)
            return
        self.state = "empty" if not self.raw.strip() else "present"
        self.data = parsed

    def require_valid(self) -> None:
        if self.state == "invalid":
            raise Failure(
                self.problem + " Non l'ho modificato: correggilo (o spostalo altrove) e riprova.",
                "settings_invalid",
            )
        # A file the user made read-only says "leave it alone"; replacing it (the folder allows
        # that) would override the choice, and root would not even notice the mode.
        try:
            mode = os.stat(self.path).st_mode
        except OSError:
            return
        if self.raw is not None and not mode & stat.S_IWUSR:
            raise Failure(
                "%s è di sola lettura: non l'ho modificato. Rendilo scrivibile (chmod u+w) e riprova."
                % self.display,
                "settings_readonly",
            )

    def unchanged_on_disk(self) -> bool:
        try:
            return read_bytes(self.path) == self.raw
        except OSError:
            return False


def _reject_constant(name: str):
    raise ValueError("%s non è un valore JSON" % name)


def parse_settings(raw: bytes):
    """The settings object, or a text saying why the bytes are not one."""
    try:
        text = raw.decode("utf-8-sig")
    except UnicodeDecodeError:
        return "non è testo UTF-8."
    if not text.strip():
        # An empty file holds nothing that could be lost: it is "no settings yet".
        return {}
    try:
        value = json.loads(
            text, parse_constant=_reject_constant, parse_float=JsonFloat, parse_int=JsonInt
        )
    except json.JSONDecodeError as e:
        return "non è JSON valido (%s, riga %d, colonna %d)." % (e.msg, e.lineno, e.colno)
    except ValueError as e:
        return "non è JSON valido (%s)." % e
    if not isinstance(value, dict):
        return "non contiene un oggetto JSON."
    return value


def hooks_table(data: dict, create: bool) -> dict | None:
    table = data.get("hooks")
    if table is None and "hooks" not in data:
        if not create:
            return None
        table = {}
        data["hooks"] = table
    if not isinstance(table, dict):
        raise Failure(
            "In ~/.claude/settings.json la voce \"hooks\" non è un oggetto: non la tocco. "
            "Correggila e riprova.",
            "settings_unexpected",
        )
    return table


def remove_ours_from_event(paths: Paths, groups: list) -> int:
    """Takes our entries out of one event's list of groups, in place; returns how many.

    A group is dropped only when it held ours and nothing else is left in it, so the user's own
    groups (even an empty one they wrote) stay exactly as they were.
    """
    removed = 0
    for gi in range(len(groups) - 1, -1, -1):
        group = groups[gi]
        if not isinstance(group, dict) or not isinstance(group.get("hooks"), list):
            continue
        entries = group["hooks"]
        before = len(entries)
        entries[:] = [
            e
            for e in entries
            if not (isinstance(e, dict) and our_subcommand(paths, e.get("command")))
        ]
        gone = before - len(entries)
        removed += gone
        if gone and not entries:
            del groups[gi]
    return removed


def count_our_hooks(paths: Paths, data: dict) -> int:
    """How many of our events currently run our hook command."""
    table = data.get("hooks")
    if not isinstance(table, dict):
        return 0
    count = 0
    for event in HOOK_EVENTS:
        groups = table.get(event)
        if isinstance(groups, list) and find_our_hook(paths, groups):
            count += 1
    return count


def find_our_hook(paths: Paths, groups: list) -> list:
    found = []
    for group in groups:
        if isinstance(group, dict) and isinstance(group.get("hooks"), list):
            for e in group["hooks"]:
                if isinstance(e, dict) and our_subcommand(paths, e.get("command")) == "hook":
                    found.append(e)
    return found


def is_our_statusline(paths: Paths, value) -> bool:
    return isinstance(value, dict) and our_subcommand(paths, value.get("command")) == "statusline"


def read_chain(paths: Paths):
    """The chained former status line: (True, value) when readable, (False, None) otherwise."""
    raw = read_bytes(paths.chain)
    if raw is None:
        return False, None
    try:
        return True, json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return False, None


def statusline_state(paths: Paths, settings: SettingsFile) -> str:
    if settings.state == "invalid":
        return "unknown"
    if "statusLine" not in settings.data:
        return "absent"
    if not is_our_statusline(paths, settings.data["statusLine"]):
        return "other"
    readable, _ = read_chain(paths)
    return "chained" if readable else "installed"


# ---------------------------------------------------------------------------------------------
# The record of what we installed


def read_record(paths: Paths) -> dict | None:
    raw = read_bytes(paths.record)
    if raw is None:
        return None
    try:
        value = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
    return value if isinstance(value, dict) else None


def payload_hash(paths: Paths) -> str:
    """Identifies the payload's content: the installer and the service binary."""
    h = hashlib.sha256()
    for rel, path in (("installer/install.py", paths.payload_installer),
                      ("service/" + SERVICE, paths.payload_binary)):
        h.update(rel.encode("utf-8") + b"\0")
        digest = sha256_file(path)
        h.update((digest or "missing").encode("ascii") + b"\0")
    return h.hexdigest()


# ---------------------------------------------------------------------------------------------
# Child processes and the service


def run_child(argv: list, timeout: float = CHILD_TIMEOUT):
    """(exit status, stdout, stderr); status None when it could not run or timed out.

    Output is always captured: nothing a child says may reach our own standard output.
    """
    try:
        p = subprocess.run(
            argv,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=timeout,
        )
    except subprocess.TimeoutExpired:
        return None, "", "%s non ha risposto entro %d s" % (os.path.basename(argv[0]), timeout)
    except OSError as e:
        return None, "", str(e.strerror or e)
    return (
        p.returncode,
        p.stdout.decode("utf-8", "replace"),
        p.stderr.decode("utf-8", "replace"),
    )


def first_line(text: str) -> str:
    for line in text.splitlines():
        if line.strip():
            return line.strip()[:300]
    return ""


def service_base() -> str:
    base = os.environ.get("VARNEL_BASE") or DEFAULT_BASE
    return base.rstrip("/")


def service_reachable(timeout: float = 1.0) -> bool:
    url = service_base() + "/api/health"
    if urllib.parse.urlsplit(url).scheme != "http":
        return False
    # The service is on loopback: a proxy from the environment must never see this request.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    request = urllib.request.Request(url, headers={"X-Tavrin": "1"})
    try:
        with opener.open(request, timeout=timeout) as response:
            return 200 <= response.status < 300
    except (urllib.error.URLError, OSError, ValueError):
        return False
    except Exception:  # a malformed answer (http.client's own errors) means "not our service"
        return False


def wait_reachable(seconds: float) -> bool:
    deadline = time.monotonic() + seconds
    while True:
        if service_reachable(0.5):
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.2)


def binary_version(path: str) -> str:
    """The payload binary's --version; also proves it runs on this system before we install it."""
    code, out, err = run_child([path, "--version"], timeout=10)
    if code is None:
        raise Failure(
            "Il servizio incluso nell'app non si avvia su questo sistema (%s)." % (err or "errore"),
            "payload_broken",
        )
    return first_line(out) if code == 0 else ""


# ---------------------------------------------------------------------------------------------
# The per-user agent: a systemd user unit on Linux, a LaunchAgent on macOS


class NoAgent:
    kind = "none"
    file = None

    def __init__(self, paths: Paths):
        self.paths = paths

    def available(self) -> bool:
        return False

    def missing_warning(self) -> str:
        return (
            "Su questo sistema non so registrare il servizio perché parta da solo. "
            "Avvialo a mano con: %s serve" % shell_quote(self.paths.binary)
        )

    def desired(self) -> bytes:
        return b""

    def running(self) -> bool:
        return False

    def registered(self) -> bool:
        return False

    def activate(self, changed: bool, warnings: list) -> str | None:
        return None

    def deactivate(self, warnings: list) -> bool:
        return False

    def unreachable_warning(self) -> str:
        return ("Non riesco a parlare con il gestore dei servizi: se il servizio gira ancora, "
                "fermalo tu.")

    def enable_offline(self) -> None:
        pass

    def disable_offline(self) -> None:
        pass

    def reload(self) -> None:
        pass


class SystemdAgent(NoAgent):
    kind = "systemd"

    def __init__(self, paths: Paths):
        super().__init__(paths)
        self.file = paths.unit
        self._session = None

    def _ctl(self, *args):
        exe = shutil.which("systemctl")
        if not exe:
            return None, "", "systemctl non trovato"
        return run_child([exe, "--user"] + list(args))

    def available(self) -> bool:
        if self._session is None:
            code, _, _ = self._ctl("show-environment")
            self._session = code == 0
        return self._session

    def missing_warning(self) -> str:
        return (
            "Non c'è una sessione systemd utente: il servizio è installato ma non parte da solo. "
            "Avvialo a mano con: %s serve" % shell_quote(self.paths.binary)
        )

    def desired(self) -> bytes:
        binary = self.paths.binary
        if "\n" in binary or "\r" in binary:
            raise Failure("Il percorso della cartella home contiene un a capo: non posso "
                          "registrare il servizio.", "unsupported_path")
        # systemd's own quoting: a double-quoted word where \ and " are escaped, control
        # characters written as \xNN and % doubled (a specifier otherwise). The program's own name
        # is taken as written, and systemd refuses one holding ' " \ $ or a control character:
        # such a path goes to /usr/bin/env as an argument instead, where $ is doubled too (a
        # variable otherwise).
        control = lambda c: ord(c) < 0x20 or c == "\x7f"
        quoted = '"%s"' % "".join(
            "\\x%02x" % ord(c) if control(c) else c
            for c in binary.replace("\\", "\\\\").replace('"', '\\"').replace("%", "%%")
        )
        if any(c in "'\"\\$" or control(c) for c in binary):
            quoted = "/usr/bin/env " + quoted.replace("$", "$$")
        text = (
            "[Unit]\n"
            "Description=Varnel local service (Claude Code chats for the Varnel dashboard)\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=%s serve\n"
            "Restart=on-failure\n"
            "RestartSec=2\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n" % quoted
        )
        return text.encode("utf-8")

    def running(self) -> bool:
        if not self.available():
            return False
        code, out, _ = self._ctl("is-active", UNIT_NAME)
        return code == 0 and out.strip() == "active"

    def registered(self) -> bool:
        code, out, _ = self._ctl("is-enabled", UNIT_NAME)
        return code == 0 and out.strip() == "enabled"

    def activate(self, changed: bool, warnings: list) -> str | None:
        """Registers and (re)starts the unit; returns a description of what it did."""
        if changed:
            code, _, err = self._ctl("daemon-reload")
            if code != 0:
                warnings.append("systemd non ha riletto le unità: %s" % first_line(err))
        if not self.registered():
            code, _, err = self._ctl("enable", UNIT_NAME)
            if code != 0:
                warnings.append(
                    "Non riesco ad attivare l'avvio automatico del servizio: %s" % first_line(err)
                )
        was_running = self.running()
        if was_running and not changed:
            return None
        code, _, err = self._ctl("restart", UNIT_NAME)
        if code != 0:
            warnings.append(
                "Non riesco ad avviare il servizio: %s. Avvialo a mano con: %s serve"
                % (first_line(err) or "errore di systemctl", shell_quote(self.paths.binary))
            )
            return None
        return "Riavvio il servizio" if was_running else "Avvio il servizio"

    def unreachable_warning(self) -> str:
        return ("Non c'è una sessione systemd utente: se avevi avviato il servizio a mano, "
                "fermalo tu.")

    def _wants_link(self) -> str:
        return os.path.join(os.path.dirname(self.file), "default.target.wants", UNIT_NAME)

    def enable_offline(self) -> None:
        # The link "systemctl --user enable" would make: the next session manager starts us.
        link = self._wants_link()
        if os.path.lexists(link):
            return
        os.makedirs(os.path.dirname(link), exist_ok=True)
        os.symlink(self.file, link)

    def disable_offline(self) -> None:
        link = self._wants_link()
        if os.path.islink(link) and os.path.realpath(link) == os.path.realpath(self.file):
            os.unlink(link)
            try:
                os.rmdir(os.path.dirname(link))  # only when nothing else is enabled there
            except OSError:
                pass

    def reload(self) -> None:
        if self.available():
            self._ctl("daemon-reload")

    def deactivate(self, warnings: list) -> bool:
        code, _, err = self._ctl("disable", "--now", UNIT_NAME)
        if code != 0 and os.path.exists(self.file):
            warnings.append("Non riesco a fermare il servizio: %s" % first_line(err))
            return False
        self._ctl("reset-failed", UNIT_NAME)
        return code == 0


class LaunchdAgent(NoAgent):
    kind = "launchd"
    launchctl = "/bin/launchctl"

    def __init__(self, paths: Paths):
        super().__init__(paths)
        self.file = paths.plist
        self.domain = "gui/%d" % os.getuid()
        self.target = self.domain + "/" + LAUNCHD_LABEL

    def _ctl(self, *args):
        return run_child([self.launchctl] + list(args))

    def available(self) -> bool:
        code, _, _ = self._ctl("print", self.domain)
        return code == 0

    def missing_warning(self) -> str:
        return (
            "launchd non risponde per questo utente: il servizio è installato ma non parte da "
            "solo. Avvialo a mano con: %s serve" % shell_quote(self.paths.binary)
        )

    def desired(self) -> bytes:
        return plistlib.dumps(
            {
                "Label": LAUNCHD_LABEL,
                "ProgramArguments": [self.paths.binary, "serve"],
                "RunAtLoad": True,
                "KeepAlive": {"SuccessfulExit": False},
                "ProcessType": "Background",
            }
        )

    def registered(self) -> bool:
        code, _, _ = self._ctl("print", self.target)
        return code == 0

    def running(self) -> bool:
        code, out, _ = self._ctl("print", self.target)
        return code == 0 and "state = running" in out

    def activate(self, changed: bool, warnings: list) -> str | None:
        loaded = self.registered()
        if loaded and not changed and self.running():
            return None
        if loaded and changed:
            self._ctl("bootout", self.target)
            loaded = False
        if not loaded:
            code, _, err = self._ctl("bootstrap", self.domain, self.file)
            if code != 0:
                warnings.append(
                    "launchd non ha caricato il servizio: %s. Avvialo a mano con: %s serve"
                    % (first_line(err) or "errore", shell_quote(self.paths.binary))
                )
                return None
            return "Avvio il servizio"
        code, _, err = self._ctl("kickstart", "-k", self.target)
        if code != 0:
            warnings.append("Non riesco a riavviare il servizio: %s" % first_line(err))
            return None
        return "Riavvio il servizio"

    def deactivate(self, warnings: list) -> bool:
        if not self.registered():
            return False
        code, _, err = self._ctl("bootout", self.target)
        if code != 0:
            warnings.append("Non riesco a fermare il servizio: %s" % first_line(err))
            return False
        return True


def make_agent(paths: Paths) -> NoAgent:
    if sys.platform.startswith("linux"):
        return SystemdAgent(paths)
    if sys.platform == "darwin":
        return LaunchdAgent(paths)
    return NoAgent(paths)


# ---------------------------------------------------------------------------------------------
# A planned run: each step carries its description, so a dry run and a real run agree


class Plan:
    def __init__(self):
        self.steps: list = []  # (description or None, action or None)
        self.warnings: list = []

    def add(self, description, action=None):
        self.steps.append((description, action))

    def describe(self) -> list:
        return [d for d, _ in self.steps if d]

    def execute(self) -> list:
        done = []
        for description, action in self.steps:
            result = action() if action else None
            text = result if isinstance(result, str) else description
            if text:
                done.append(text)
        return done


class Lock:
    """Serialises installer runs that write (the application queues them, a user may not)."""

    def __init__(self, path: str):
        self.path = path
        self.fd = None

    def __enter__(self):
        if fcntl is None:
            return self
        self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT, 0o600)
        try:
            fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(self.fd)
            self.fd = None
            raise Failure("Un'altra installazione del servizio è in corso: riprova tra poco.",
                          "busy")
        return self

    def __exit__(self, *exc):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        return False


def backup_settings(paths: Paths, settings: SettingsFile) -> str | None:
    if settings.raw is None:
        return None
    make_dirs(paths.backups)
    target = unique_name(os.path.join(paths.backups, "settings-" + timestamp()), ".json")
    mode = stat.S_IMODE(os.stat(os.path.realpath(settings.path)).st_mode)
    fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode & 0o666)
    with os.fdopen(fd, "wb") as f:
        f.write(settings.raw)
        f.flush()
        os.fsync(f.fileno())
    return target


def write_settings(paths: Paths, settings: SettingsFile, data: dict, restore=None):
    """Backs the file up, then replaces it; returns the backup's path.

    restore is the original bytes from before our first install: when the result equals them as
    JSON, the user gets their own formatting back, byte for byte.
    """
    if not settings.unchanged_on_disk():
        raise Failure(
            "%s è cambiato mentre lo leggevo (forse Claude Code lo sta scrivendo): riprova."
            % settings.display,
            "settings_busy",
        )
    backup = backup_settings(paths, settings)
    payload = dump_json(data)
    if restore is not None:
        payload = restore
    make_dirs(paths.claude)
    write_atomic(paths.settings, payload)
    return backup


# ---------------------------------------------------------------------------------------------
# The three commands


class Context:
    def __init__(self, paths: Paths):
        self.paths = paths
        self.agent = make_agent(paths)


def status(ctx: Context) -> dict:
    paths = ctx.paths
    settings = SettingsFile(paths)
    record = read_record(paths)
    bundled = payload_hash(paths)
    installed = record is not None
    warnings = []
    if settings.state == "invalid":
        warnings.append(settings.problem)
    hooks = count_our_hooks(paths, settings.data) if settings.state != "invalid" else 0
    update = bool(
        installed
        and os.path.isfile(paths.payload_binary)
        and record.get("bundledHash") != bundled
    )
    answer = {
        "ok": True,
        "installed": installed,
        "updateAvailable": update,
        "serviceReachable": service_reachable(),
        "running": bool(installed and ctx.agent.running()),
        "jq": json_reader(paths),
        "jsonReader": "builtin",
        "claudeFound": claude_found(paths),
        "hooksRegistered": hooks,
        "hooksExpected": len(HOOK_EVENTS),
        "statusLine": statusline_state(paths, settings),
        "bundledHash": bundled,
        "installedHash": record.get("bundledHash") if installed else None,
        "version": record.get("version") if installed else None,
        "agent": ctx.agent.kind,
        "binary": paths.binary if os.path.isfile(paths.binary) else None,
        "warnings": warnings,
    }
    return answer


def json_reader(paths: Paths) -> str:
    # The hook and status-line commands parse their JSON with the service's own reader: they never
    # need jq, so there is always a reader to report, and the application's "jq is missing" note
    # (which would tell the user to install a tool our hooks do not use) stays away.
    for path in (paths.binary, paths.payload_binary):
        if os.path.isfile(path):
            return path
    return SERVICE


def claude_found(paths: Paths) -> bool:
    return bool(
        os.path.isdir(paths.claude)
        or shutil.which("claude")
        or os.path.isfile(os.path.join(paths.claude, "local", "claude"))
    )


def check_payload(paths: Paths) -> None:
    if not os.path.isdir(paths.payload):
        raise Failure("Non trovo i file del servizio in %s." % paths.payload, "payload_missing")
    if not os.path.isfile(paths.payload_binary):
        raise Failure(
            "I file dell'app non contengono il servizio (%s): reinstalla o ricompila Varnel."
            % paths.payload_binary,
            "payload_incomplete",
        )


def count_our_entries(paths: Paths, groups: list) -> int:
    n = 0
    for group in groups:
        if isinstance(group, dict) and isinstance(group.get("hooks"), list):
            n += sum(1 for e in group["hooks"]
                     if isinstance(e, dict) and our_subcommand(paths, e.get("command")))
    return n


def has_user_hooks(paths: Paths, table: dict) -> bool:
    for groups in table.values():
        if not isinstance(groups, list):
            return True
        for group in groups:
            entries = group.get("hooks") if isinstance(group, dict) else None
            if not isinstance(entries, list):
                return True
            for e in entries:
                if not (isinstance(e, dict) and our_subcommand(paths, e.get("command"))):
                    return True
    return False


def plan_settings_install(paths: Paths, settings: SettingsFile, plan: Plan):
    """Adds our hooks and status line to a copy of the settings; returns (data, info)."""
    data = copy.deepcopy(settings.data)  # keeps the key order and the numbers' own text
    info = {"createdHooks": "hooks" not in data, "createdEvents": [], "chain": None,
            "statusLine": "installed"}
    table = hooks_table(data, create=True)
    user_hooks = has_user_hooks(paths, table)
    added, refreshed = [], False
    for event in list(table):
        groups = table[event]
        if event in HOOK_EVENTS or not isinstance(groups, list):
            continue
        # An event an earlier version used and this one does not.
        if remove_ours_from_event(paths, groups):
            refreshed = True
            if not groups:
                del table[event]
    for event in HOOK_EVENTS:
        if event not in table:
            info["createdEvents"].append(event)
            table[event] = []
        groups = table[event]
        if not isinstance(groups, list):
            raise Failure(
                "In ~/.claude/settings.json gli hook di %s non sono una lista: non li tocco. "
                "Correggili e riprova." % event,
                "settings_unexpected",
            )
        ours = find_our_hook(paths, groups)
        if len(ours) == 1 and ours[0] == hook_entry(paths, event) and count_our_entries(paths, groups) == 1:
            continue  # already there, wherever the user may have moved it
        if remove_ours_from_event(paths, groups):
            refreshed = True
        groups.append(hook_group(paths, event))
        if not ours:
            added.append(event)
    if added:
        plan.add(
            "Aggiungo %d hook di Claude Code (%s) in %s%s"
            % (len(added), ", ".join(added), settings.display,
               ", accanto ai tuoi" if user_hooks else "")
        )
    if refreshed:
        plan.add("Aggiorno gli hook di Varnel in %s" % settings.display)

    desired = statusline_entry(paths)
    if "statusLine" in data and not is_our_statusline(paths, data["statusLine"]):
        former = data["statusLine"]
        info["chain"] = former
        info["statusLine"] = "chained"
        data["statusLine"] = desired
        command = former.get("command") if isinstance(former, dict) else None
        plan.add(
            "Metto la statusLine di Varnel al posto della tua, che continua a comparire "
            "(la eseguo io con lo stesso input%s)"
            % (": " + command if isinstance(command, str) and command else "")
        )
    elif "statusLine" in data:
        readable, _ = read_chain(paths)
        info["statusLine"] = "chained" if readable else "installed"
        if data["statusLine"] != desired:
            data["statusLine"] = desired
            plan.add("Aggiorno la statusLine di Varnel in %s" % settings.display)
    else:
        data["statusLine"] = desired
        plan.add("Aggiungo la statusLine di Varnel in %s" % settings.display)
    return data, info


def install(ctx: Context, dry_run: bool) -> dict:
    paths = ctx.paths
    check_payload(paths)
    settings = SettingsFile(paths)
    settings.require_valid()
    version = binary_version(paths.payload_binary)
    record = read_record(paths)
    bundled = payload_hash(paths)
    plan = Plan()
    agent = ctx.agent
    if not claude_found(paths):
        plan.warnings.append(
            "Non trovo Claude Code su questo computer: gli hook saranno pronti quando lo userai."
        )

    # 1. The binary, copied before the settings point at it.
    new_hash = sha256_file(paths.payload_binary)
    old_hash = sha256_file(paths.binary)
    binary_changed = new_hash != old_hash
    if binary_changed:
        def copy_binary():
            make_dirs(paths.bin_dir)
            copy_atomic(paths.payload_binary, paths.binary, 0o755)
        plan.add(
            ("Aggiorno il servizio in %s" if old_hash else "Copio il servizio in %s")
            % paths.tilde(paths.binary),
            copy_binary,
        )

    # 2. Claude Code's settings, with the chained status line saved before it is referred to.
    data, info = plan_settings_install(paths, settings, plan)
    if info["chain"] is not None:
        former = info["chain"]
        plan.add(None, lambda: write_atomic(paths.chain, dump_json(former), 0o600, follow_links=False))
    elif "statusLine" not in settings.data and os.path.lexists(paths.chain):
        # Left by an earlier installation: it must not bring back a line the user dropped since.
        plan.add(None, lambda: set_aside(paths.chain))
    holder: dict = {}
    if data != settings.data or settings.state != "present":
        if settings.state == "absent":
            plan.add("Creo %s" % settings.display)

        def save_settings():
            holder["backup"] = write_settings(paths, settings, data)
            if holder["backup"]:
                return "Copia di sicurezza di %s in %s" % (
                    settings.display, paths.tilde(holder["backup"]))
            return None
        # The confirmation already promises the backup; the real run says where it went.
        plan.add(None, save_settings)

    # 3. The per-user agent.
    agent_text = agent.desired()
    agent_changed = False
    if agent.file:
        agent_changed = read_bytes(agent.file) != agent_text
        if agent_changed:
            def write_agent():
                os.makedirs(os.path.dirname(agent.file), exist_ok=True)
                write_atomic(agent.file, agent_text, 0o644, follow_links=False)
            plan.add(
                ("Aggiorno %s" if os.path.exists(agent.file) else
                 "Registro il servizio perché parta a ogni accesso (%s)")
                % paths.tilde(agent.file),
                write_agent,
            )
    started = {"any": False}
    if agent.available():
        running = agent.running()
        if dry_run:
            if not running:
                plan.add("Avvio il servizio")
            elif binary_changed or agent_changed:
                plan.add("Riavvio il servizio")
        else:
            def start():
                text = agent.activate(agent_changed or binary_changed, plan.warnings)
                started["any"] = bool(text)
                return text or ""
            plan.add(None, start)
    else:
        # No manager to ask: register the unit the way "enable" would, for the next login that
        # has one, and say how to start the service now.
        plan.add(None, agent.enable_offline)
        if old_hash and binary_changed and service_reachable():
            plan.warnings.append(
                "Il servizio avviato a mano è ancora la versione di prima: fermalo e riavvialo "
                "con: %s serve" % shell_quote(paths.binary)
            )
        else:
            plan.warnings.append(agent.missing_warning())

    # 4. The record, last: it says what is installed once it really is.
    srec, fresh = settings_record(settings, record, info)
    new_record = {
        "format": RECORD_FORMAT,
        "version": version,
        "bundledHash": bundled,
        "binary": paths.binary,
        "binarySha256": new_hash,
        "hookCommand": hook_command(paths),
        "statusLineCommand": statusline_command(paths),
        "hookEvents": list(HOOK_EVENTS),
        "agent": {"kind": agent.kind, "file": agent.file},
        "settings": srec,
    }
    old_record = dict(record or {})
    old_record.pop("installedAt", None)
    if old_record != new_record:
        def write_record():
            if fresh and holder.get("backup"):
                # The first backup is the user's file as it was before us: uninstall gives
                # those very bytes back when nothing else changed.
                new_record["settings"]["original"] = holder["backup"]
            new_record["installedAt"] = datetime.datetime.now(datetime.timezone.utc).strftime(
                "%Y-%m-%dT%H:%M:%SZ")
            write_atomic(paths.record, dump_json(new_record), 0o600, follow_links=False)
        plan.add(None, write_record)

    answer = {
        "ok": True,
        "dryRun": dry_run,
        "changes": [],
        "warnings": plan.warnings,
        "statusLine": info["statusLine"],
        "hooksExpected": len(HOOK_EVENTS),
        "bundledHash": bundled,
        "version": version,
        "agent": agent.kind,
    }
    if dry_run:
        answer["changes"] = plan.describe()
        return answer

    answer["changes"] = plan.execute()
    if started["any"] and not wait_reachable(START_WAIT):
        plan.warnings.append(
            "Il servizio è stato avviato ma non risponde ancora su %s." % service_base()
        )
    answer["installed"] = True
    answer["hooksRegistered"] = count_our_hooks(paths, SettingsFile(paths).data)
    return answer


def settings_record(settings: SettingsFile, record: dict | None, info: dict):
    """What uninstall needs to give the user their file back as it was before the first install.

    Returns the record and whether it is a fresh one (no earlier installation on record).
    """
    old = record.get("settings") if isinstance(record, dict) else None
    if isinstance(old, dict) and old.get("before") in ("absent", "empty", "present"):
        merged = dict(old)
        events = list(old.get("createdEvents") or [])
        events += [e for e in info["createdEvents"] if e not in events]
        merged["createdEvents"] = events
        merged["createdHooks"] = bool(old.get("createdHooks")) or info["createdHooks"]
        return merged, False
    return {
        "before": settings.state,
        "createdHooks": info["createdHooks"],
        "createdEvents": info["createdEvents"],
        "original": None,
    }, True


def original_bytes(paths: Paths, record: dict | None):
    """The settings file's bytes from before our first install, if we kept them: (state, bytes)."""
    srec = record.get("settings") if isinstance(record, dict) else None
    if not isinstance(srec, dict):
        return None, None
    before = srec.get("before")
    backup = srec.get("original")
    if isinstance(backup, str) and os.path.isfile(backup):
        return before, read_bytes(backup)
    return before, None


def uninstall(ctx: Context, dry_run: bool) -> dict:
    paths = ctx.paths
    settings = SettingsFile(paths)
    settings.require_valid()
    record = read_record(paths)
    plan = Plan()
    agent = ctx.agent

    # 1. Settings first, so Claude Code stops calling a binary that is about to go.
    data = copy.deepcopy(settings.data)
    srec = record.get("settings") if isinstance(record, dict) else None
    created_events = set(srec.get("createdEvents") or []) if isinstance(srec, dict) else None
    created_hooks = bool(srec.get("createdHooks")) if isinstance(srec, dict) else None
    removed = 0
    table = data.get("hooks")
    if isinstance(table, dict):
        for event in list(table):
            groups = table[event]
            if not isinstance(groups, list) or not groups:
                continue
            n = remove_ours_from_event(paths, groups)
            removed += n
            if n and not groups and (created_events is None or event in created_events):
                del table[event]
        if removed and not table and (created_hooks is None or created_hooks):
            del data["hooks"]
    if removed:
        plan.add("Tolgo %d hook di Varnel da %s" % (removed, settings.display))

    chain_readable, chain_value = read_chain(paths)
    chain_exists = os.path.lexists(paths.chain)
    if is_our_statusline(paths, data.get("statusLine")):
        if chain_readable:
            data["statusLine"] = chain_value
            plan.add("Rimetto la tua statusLine di prima in %s" % settings.display)
        else:
            del data["statusLine"]
            plan.add("Tolgo la statusLine di Varnel da %s" % settings.display)
            if chain_exists:
                plan.warnings.append(
                    "%s è danneggiato: la tua statusLine di prima è nella copia di sicurezza "
                    "in %s." % (paths.tilde(paths.chain), paths.tilde(paths.backups))
                )
    elif chain_exists and "statusLine" in data:
        plan.warnings.append(
            "La statusLine in %s non è più quella di Varnel: la lascio com'è." % settings.display
        )

    if data != settings.data:
        before, original = original_bytes(paths, record)
        restore = None
        delete = False
        if original is not None and parse_settings(original) == data:
            restore = original
        elif before == "absent" and data == {}:
            delete = True
        holder = {}

        def save_settings():
            if delete:
                if not settings.unchanged_on_disk():
                    raise Failure("%s è cambiato mentre lo leggevo: riprova." % settings.display,
                                  "settings_busy")
                backup = backup_settings(paths, settings)
                os.unlink(os.path.realpath(paths.settings))
                return "Tolgo %s, che prima non c'era (copia in %s)" % (
                    settings.display, paths.tilde(backup or paths.backups))
            holder["backup"] = write_settings(paths, settings, data, restore)
            return "Copia di sicurezza di %s in %s" % (
                settings.display, paths.tilde(holder["backup"] or paths.backups))
        plan.add("Copia di sicurezza di %s in %s" % (settings.display, paths.tilde(paths.backups)),
                 save_settings)
    if chain_exists:
        # Put back above (or not ours any more): either way it must not run again.
        if chain_readable and is_our_statusline(paths, settings.data.get("statusLine")):
            plan.add(None, lambda: remove_file(paths.chain))
        else:
            plan.add(None, lambda: set_aside(paths.chain))

    # 2. The agent.
    agent_file_exists = bool(agent.file) and os.path.lexists(agent.file)
    if agent.available():
        if agent_file_exists or agent.registered():
            plan.add("Fermo il servizio e ne tolgo l'avvio automatico",
                     lambda: None if agent.deactivate(plan.warnings) else "")
    elif agent_file_exists:
        plan.warnings.append(agent.unreachable_warning())
    if agent_file_exists:
        def remove_agent():
            agent.disable_offline()
            remove_file(agent.file)
            agent.reload()
        plan.add("Tolgo %s" % paths.tilde(agent.file), remove_agent)

    # 3. Our files; the data folder (chats, limits, backups) stays.
    if os.path.lexists(paths.binary):
        def remove_binary():
            remove_file(paths.binary)
            try:
                os.rmdir(paths.bin_dir)
            except OSError:
                pass
        plan.add("Cancello %s" % paths.tilde(paths.binary), remove_binary)
    if os.path.lexists(paths.record):
        plan.add(None, lambda: remove_file(paths.record))

    answer = {"ok": True, "dryRun": dry_run, "changes": [], "warnings": plan.warnings}
    if dry_run:
        answer["changes"] = plan.describe()
        return answer
    answer["changes"] = plan.execute()
    answer["installed"] = False
    if os.path.isdir(paths.data):
        answer["kept"] = paths.tilde(paths.data)
    if (agent.available() or not agent_file_exists) and service_reachable():
        plan.warnings.append(
            "Un servizio risponde ancora su %s: se l'hai avviato a mano, fermalo tu."
            % service_base()
        )
    return answer


# ---------------------------------------------------------------------------------------------
# Command line


USAGE = "uso: install.py status|install [--dry-run]|uninstall [--dry-run] --payload CARTELLA"


class UsageError(Failure):
    def __init__(self, message: str):
        super().__init__(message + " (" + USAGE + ")", "usage")


def parse_args(argv: list):
    command = None
    dry_run = False
    payload = None
    i = 0
    while i < len(argv):
        arg = argv[i]
        if arg == "--dry-run":
            dry_run = True
        elif arg == "--payload":
            if i + 1 >= len(argv):
                raise UsageError("--payload vuole una cartella.")
            payload = argv[i + 1]
            i += 1
        elif arg.startswith("--payload="):
            payload = arg[len("--payload="):]
        elif arg.startswith("-"):
            raise UsageError("Opzione sconosciuta: %s." % arg)
        elif command is None:
            command = arg
        else:
            raise UsageError("Argomento in più: %s." % arg)
        i += 1
    if command not in ("status", "install", "uninstall"):
        raise UsageError("Comando sconosciuto: %s." % (command or "(nessuno)"))
    if dry_run and command == "status":
        raise UsageError("--dry-run vale solo per install e uninstall.")
    if payload is None:
        # Run from inside a payload: it is the folder above our own.
        payload = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if not payload:
        raise UsageError("--payload vuole una cartella.")
    return command, dry_run, os.path.abspath(payload)


def home_folder() -> str:
    home = os.environ.get("HOME") or os.path.expanduser("~")
    if not home or not os.path.isabs(home):
        raise Failure("Non so qual è la cartella home (HOME non è impostata).", "no_home")
    return os.path.normpath(home)


def run(argv: list) -> dict:
    command, dry_run, payload = parse_args(argv)
    ctx = Context(Paths(home_folder(), payload))
    if command == "status":
        return status(ctx)
    if dry_run:
        return install(ctx, True) if command == "install" else uninstall(ctx, True)
    if command == "install":
        # Refuse before creating anything when the run cannot succeed anyway.
        check_payload(ctx.paths)
        settings = SettingsFile(ctx.paths)
        settings.require_valid()
        plan_settings_install(ctx.paths, settings, Plan())
        make_dirs(ctx.paths.data)
        with Lock(ctx.paths.lock):
            return install(ctx, False)
    if not os.path.isdir(ctx.paths.data):
        return uninstall(ctx, False)
    with Lock(ctx.paths.lock):
        return uninstall(ctx, False)


def describe_os_error(e: OSError) -> str:
    where = " (%s)" % e.filename if getattr(e, "filename", None) else ""
    return "%s%s" % (e.strerror or e, where)


def main(argv: list) -> int:
    out = sys.stdout
    # Whatever else gets printed (by us, by a library) lands on standard error: standard output
    # carries the one JSON answer and nothing more.
    sys.stdout = sys.stderr
    try:
        answer = run(argv)
    except UsageError as f:
        answer = {"ok": False, "error": f.error, "message": f.message}
    except Failure as f:
        answer = {"ok": False, "error": f.error, "message": f.message}
    except OSError as e:
        traceback.print_exc()
        answer = {
            "ok": False,
            "error": "io",
            "message": "Operazione non riuscita: %s." % describe_os_error(e),
        }
    except BaseException as e:  # also KeyboardInterrupt: the caller still gets its answer
        traceback.print_exc()
        answer = {
            "ok": False,
            "error": "internal",
            "message": "Errore interno dell'installer: %s: %s" % (type(e).__name__, e),
        }
    finally:
        sys.stdout = out
    try:
        text = json.dumps(answer, ensure_ascii=False)
        data = (text + "\n").encode("utf-8")
    except UnicodeEncodeError:
        data = (json.dumps(answer, ensure_ascii=True) + "\n").encode("ascii")
    try:
        out.buffer.write(data)
        out.flush()
    except (AttributeError, OSError):
        pass
    if answer.get("ok") is True:
        return 0
    return 2 if answer.get("error") == "usage" else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
