// Plays the window manager's part on the test's private X display: sets _NET_ACTIVE_WINDOW on
// the root window and checks what the backend reads back.
#include "platform/linux/X11FrontmostApp.h"

#include <QGuiApplication>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

// Writes window properties with raw xcb calls and checks which application id the backend derives
// from them. initTestCase() borrows Qt's own X connection and looks up the root window and the
// atom, which the helpers and tests then use. Each check puts a window, or none, in the root's
// active-window property and asks a fresh X11FrontmostApp.
class TestFrontmostX11 : public QObject {
    Q_OBJECT

    xcb_connection_t *c = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t active = 0;

    xcb_atom_t atom(const char *name)
    {
        // The 0 asks the server to create the atom if it does not exist yet. A failed request
        // gives a null reply and so atom 0; the reply is the caller's to free.
        auto *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    xcb_window_t window(const QByteArray &wmClass)
    {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        // A null array leaves WM_CLASS unset, which is how the "no WM_CLASS" row gets its window.
        if (!wmClass.isNull())
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                uint32_t(wmClass.size()), wmClass.constData());
        return w;
    }
    void activate(xcb_window_t w)
    {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, active, XCB_ATOM_WINDOW, 32, 1, &w);
        // xcb buffers requests, so the change must be pushed out before the backend is asked.
        xcb_flush(c);
    }

private slots:
    void initTestCase()
    {
        auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        // Skipping here skips all the tests, which would otherwise use a null connection.
        if (!x11)
            QSKIP("not on X11 (run under scripts/with-session)");
        c = x11->connection();
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        active = atom("_NET_ACTIVE_WINDOW");
    }

    void readsTheActiveWindowsClass_data()
    {
        QTest::addColumn<QByteArray>("wmClass");
        QTest::addColumn<QString>("expected");
        // WM_CLASS is two NUL-terminated strings, instance then class, so the length is given
        // explicitly: 6+1+6+1 = 14 bytes. The class wins, and the instance serves when it stands
        // alone.
        QTest::newRow("instance and class") << QByteArray("claude\0Claude\0", 14) << QStringLiteral("Claude");
        QTest::newRow("instance only") << QByteArray("xterm\0", 6) << QStringLiteral("xterm");
        QTest::newRow("no WM_CLASS") << QByteArray() << QString();
    }
    void readsTheActiveWindowsClass()
    {
        QFETCH(QByteArray, wmClass);
        QFETCH(QString, expected);
        const xcb_window_t w = window(wmClass);
        activate(w);
        QCOMPARE(X11FrontmostApp().frontmostAppId(), expected);
        xcb_destroy_window(c, w);
        xcb_flush(c);
    }

    // No active window can be told in two ways, a property holding window 0 or no property at all,
    // and both must give an empty id.
    void noActiveWindow()
    {
        activate(XCB_WINDOW_NONE);
        QCOMPARE(X11FrontmostApp().frontmostAppId(), QString());
        xcb_delete_property(c, root, active);
        xcb_flush(c);
        QCOMPARE(X11FrontmostApp().frontmostAppId(), QString());
    }
};

QTEST_MAIN(TestFrontmostX11)
#include "tst_frontmost_x11.moc"
