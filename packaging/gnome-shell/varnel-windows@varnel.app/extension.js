// Varnel's window helper for GNOME Shell. GNOME offers programs no way to see which window has
// the focus or to raise another one (org.gnome.Shell.Introspect refuses ordinary callers), and
// Varnel's "open the chat" and "is the chat in front" need both for terminals that are Wayland
// windows. This object, on the Shell's own connection to the session bus, answers:
//   List() -> JSON [{"id": "<stable id>", "pid": N, "x11": <X11 window or 0>, "focus": bool}]
//   Activate(id) -> true when the window was there and was activated
// Only programs of the session's user reach the session bus.
const { Gio, Meta } = imports.gi;
const Main = imports.ui.main;

const IFACE = `
<node>
  <interface name="app.varnel.ShellWindows">
    <method name="List"><arg type="s" direction="out" name="windows"/></method>
    <method name="Activate"><arg type="s" direction="in" name="id"/><arg type="b" direction="out" name="done"/></method>
    <property name="Version" type="u" access="read"/>
  </interface>
</node>`;

const PATH = '/app/varnel/ShellWindows';

function x11Window(w) {
    // Mutter's description of an X11 window is its id, "0x..."; Wayland windows have none.
    if (w.get_client_type() !== Meta.WindowClientType.X11)
        return 0;
    const d = w.get_description();
    const n = parseInt(d, 16);
    return Number.isFinite(n) ? n : 0;
}

class Windows {
    get Version() { return 1; }

    List() {
        const focus = global.display.get_focus_window();
        const out = global.get_window_actors().map(a => a.meta_window).filter(w => !w.is_override_redirect()).map(w => ({
            id: String(w.get_id()),
            pid: w.get_pid(),
            x11: x11Window(w),
            focus: w === focus,
        }));
        return JSON.stringify(out);
    }

    Activate(id) {
        const w = global.get_window_actors().map(a => a.meta_window).find(m => String(m.get_id()) === id);
        if (!w)
            return false;
        // The Shell's own way: its workspace too, and the overview closed.
        Main.activateWindow(w);
        return true;
    }
}

class Extension {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(IFACE, new Windows());
        this._object.export(Gio.DBus.session, PATH);
    }

    disable() {
        if (this._object) {
            this._object.unexport();
            this._object = null;
        }
    }
}

function init() {
    return new Extension();
}
