#!/usr/bin/python3
"""The test's own view of KWin, apart from the code under test: runs a KWin script over the session
bus and prints what it answers. Usage: kwin_state.py list | activate-pid PID | activate-x11 ID.
"list" prints one JSON array: pid, x11 window, caption, whether active, demands attention,
skips the task bar, on all desktops, keep above."""
import json, os, sys, tempfile
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
loop = GLib.MainLoop()
answer = []

class Reply(dbus.service.Object):
    @dbus.service.method("org.varnel.TestReply", in_signature="s", out_signature="")
    def reply(self, text):
        answer.append(text)
        GLib.idle_add(loop.quit)

Reply(bus, "/org/varnel/TestReply")
BODY = {
    "list": """var a = workspace.activeClient, cs = workspace.clientList(), out = [];
for (var i = 0; i < cs.length; ++i) { var c = cs[i];
  out.push({pid: c.pid, x11: typeof c.windowId == 'number' ? c.windowId : 0, caption: c.caption, active: c === a,
            attention: c.demandsAttention, skipTaskbar: c.skipTaskbar, allDesktops: c.onAllDesktops, above: c.keepAbove}); }
reply(JSON.stringify(out));""",
    "activate-pid": """var cs = workspace.clientList(), hit = null;
for (var i = 0; i < cs.length; ++i) if (cs[i].pid == ARG) hit = cs[i];
if (hit) workspace.activeClient = hit; reply(hit ? 'ok' : 'none');""",
    "activate-x11": """var cs = workspace.clientList(), hit = null;
for (var i = 0; i < cs.length; ++i) if (cs[i].windowId == ARG) hit = cs[i];
if (hit) workspace.activeClient = hit; reply(hit ? 'ok' : 'none');""",
}
what = sys.argv[1]
body = BODY[what].replace("ARG", str(int(sys.argv[2])) if len(sys.argv) > 2 else "0")
script = ('(function () { function reply(t) { callDBus("%s", "/org/varnel/TestReply", "org.varnel.TestReply", "reply", String(t)); }\n%s\n})();'
          % (bus.get_unique_name(), body))
f = tempfile.NamedTemporaryFile("w", suffix=".js", delete=False)
f.write(script)
f.close()
scripting = dbus.Interface(bus.get_object("org.kde.KWin", "/Scripting"), "org.kde.kwin.Scripting")
plugin = "varnel-test-%d" % os.getpid()
sid = scripting.loadScript(f.name, plugin, signature="ss")
scripting.start()
GLib.timeout_add(10000, loop.quit)
loop.run()
scripting.unloadScript(plugin)
os.unlink(f.name)
if not answer:
    sys.exit("KWin did not answer in 10 s")
print(answer[0])
