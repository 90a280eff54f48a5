// The hook command records where the chat runs; the service turns it into the chat's link. Run as
// the real binaries: hooks under each terminal's environment, links read back from GET /api/state.
#include "Payloads.h"
#include "ServiceHarness.h"
#include "store/ChatLink.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace varnel::test;
using nlohmann::json;

namespace {

// Every variable a hook might learn the place from, cleared, so that the terminal the tests run in
// does not leak into a case.
std::vector<std::string> cleanEnvironment()
{
    // Each name is set to an empty value, which the hook has to treat like a missing one. A case
    // adds its own settings after these, so the later entry must win for a name that occurs twice.
    return {"TMUX=", "TMUX_PANE=", "KITTY_WINDOW_ID=", "KITTY_LISTEN_ON=", "WEZTERM_PANE=",
            "WEZTERM_UNIX_SOCKET=", "WINDOWID=", "TERM_PROGRAM=", "CLAUDE_CODE_ENTRYPOINT="};
}

struct Case {
    const char *name;
    std::vector<std::string> env;
    std::string cwd;
    // An empty link does not mean that no link is expected: it stands for the link to the client
    // process. The text {client} is a placeholder that the test replaces with that process's
    // query.
    std::string link;
};

// The real user id is used because the runtime folder belongs to the user who runs the tests, and
// the cases expect sockets below it to be accepted.
const std::string kRun = "/run/user/" + std::to_string(::getuid());

// The test's paths hold only letters, digits, '-' and these two.
std::string percentEncodeForTest(const std::string &path)
{
    // For example, "/run/a,b" becomes "%2Frun%2Fa%2Cb". A path with any other special character
    // would pass through unencoded and give a wrong expected link.
    std::string out;
    for (const char c : path)
        out += c == '/' ? std::string("%2F") : c == ',' ? std::string("%2C") : std::string(1, c);
    return out;
}

// The expected links also show which hint wins. A tmux pane beats the editor, kitty needs both its
// window id and a listening address, and without the address the X11 window is used. When a tmux
// or kitty value is refused, the result is the process link and not a repaired one.
std::vector<Case> cases()
{
    const std::string huge(5000, 'a');
    // A case's position becomes its session id: c0, c1 and so on. TMUX holds socket, process and
    // session, and the last two commas separate them, so "/tmux,a/s,17,3" keeps the comma inside
    // its socket path. The pane "%12" appears as "%2512" because the percent sign is itself
    // encoded.
    return {
        // Each terminal, as it sets its environment.
        {"nothing", {}, "/home/ada/src/orbit", ""},
        {"plain_terminal_program", {"TERM_PROGRAM=Apple_Terminal"}, "/home/ada/src/orbit", ""},
        {"tmux", {"TMUX=/tmp/tmux-1000/default,4242,0", "TMUX_PANE=%12", "TERM_PROGRAM=tmux"}, "/x",
         "varnel-focus://tmux?socket=%2Ftmp%2Ftmux-1000%2Fdefault&pane=%2512"},
        {"tmux_runtime_socket_with_comma", {"TMUX=" + kRun + "/tmux,a/s,17,3", "TMUX_PANE=%0"}, "/x",
         "varnel-focus://tmux?socket=" + percentEncodeForTest(kRun + "/tmux,a/s") + "&pane=%250"},
        {"tmux_with_terminal_window", {"TMUX=/tmp/tmux-1000/default,4242,0", "TMUX_PANE=%3", "WINDOWID=8388621"}, "/x",
         "varnel-focus://tmux?socket=%2Ftmp%2Ftmux-1000%2Fdefault&pane=%253&window=8388621"},
        {"kitty", {"KITTY_WINDOW_ID=7", "KITTY_LISTEN_ON=unix:/tmp/kitty-2345", "WINDOWID=12582922"}, "/x",
         "varnel-focus://kitty?to=unix%3A%2Ftmp%2Fkitty-2345&window=7"},
        {"kitty_abstract_socket", {"KITTY_WINDOW_ID=1", "KITTY_LISTEN_ON=unix:@mykitty"}, "/x",
         "varnel-focus://kitty?to=unix%3A%40mykitty&window=1"},
        {"kitty_without_remote_control_falls_back_to_window", {"KITTY_WINDOW_ID=1", "WINDOWID=12582922"}, "/x",
         "varnel-focus://x11?window=12582922&{client}"},
        {"wezterm", {"WEZTERM_PANE=0", "TERM_PROGRAM=WezTerm"}, "/x", "varnel-focus://wezterm?pane=0"},
        {"wezterm_socket", {"WEZTERM_PANE=5", "WEZTERM_UNIX_SOCKET=" + kRun + "/wezterm/gui-sock-99"}, "/x",
         "varnel-focus://wezterm?pane=5&socket=" + percentEncodeForTest(kRun + "/wezterm/gui-sock-99")},
        {"x11", {"WINDOWID=73400323", "TERM_PROGRAM=xterm"}, "/x", "varnel-focus://x11?window=73400323&{client}"},
        // konsole on Wayland: no X11 window, the client process leads to the terminal's window.
        {"wayland_konsole", {"WINDOWID=2", "TERM_PROGRAM=konsole"}, "/x", "varnel-focus://x11?window=2&{client}"},
        {"vscode", {"TERM_PROGRAM=vscode"}, "/home/ada/src/my project/ü", "vscode://file/home/ada/src/my%20project/%C3%BC"},
        {"vscode_plus_tmux_prefers_the_pane", {"TERM_PROGRAM=vscode", "TMUX=/tmp/t/s,1,0", "TMUX_PANE=%1"}, "/x",
         "varnel-focus://tmux?socket=%2Ftmp%2Ft%2Fs&pane=%251"},

        // Hostile or broken values: never a cleaned-up link, only the one naming the chat's client
        // process (here this test, which runs the hook command directly), as for no hint at all.
        {"tmux_socket_injection", {"TMUX=/tmp/x; rm -rf ~,1,0", "TMUX_PANE=%1"}, "/x", ""},
        {"tmux_pane_injection", {"TMUX=/tmp/tmux-1000/default,1,0", "TMUX_PANE=%1; rm -rf ~"}, "/x", ""},
        {"tmux_pane_substitution", {"TMUX=/tmp/tmux-1000/default,1,0", "TMUX_PANE=$(touch /tmp/p)"}, "/x", ""},
        {"tmux_socket_outside", {"TMUX=/home/ada/.sock,1,0", "TMUX_PANE=%1"}, "/x", ""},
        {"tmux_socket_dotdot", {"TMUX=/tmp/../etc/sock,1,0", "TMUX_PANE=%1"}, "/x", ""},
        {"tmux_socket_relative", {"TMUX=tmp/sock,1,0", "TMUX_PANE=%1"}, "/x", ""},
        {"tmux_socket_root_itself", {"TMUX=/tmp,1,0", "TMUX_PANE=%1"}, "/x", ""},
        {"tmux_socket_prefix_lookalike", {"TMUX=/tmpfoo/sock,1,0", "TMUX_PANE=%1"}, "/x", ""},
        {"tmux_socket_huge", {"TMUX=/tmp/" + huge + ",1,0", "TMUX_PANE=%1"}, "/x", ""},
        {"tmux_socket_control_char", {"TMUX=/tmp/a\tb,1,0", "TMUX_PANE=%1"}, "/x", ""},
        {"tmux_garbled", {"TMUX=/tmp/sock", "TMUX_PANE=%1"}, "/x", ""},
        {"tmux_pane_huge_number", {"TMUX=/tmp/s,1,0", "TMUX_PANE=%99999999999"}, "/x", ""},
        {"kitty_window_injection", {"KITTY_WINDOW_ID=1 --match all", "KITTY_LISTEN_ON=unix:/tmp/k"}, "/x", ""},
        {"kitty_tcp", {"KITTY_WINDOW_ID=1", "KITTY_LISTEN_ON=tcp:evil.example:80"}, "/x", ""},
        {"kitty_socket_outside", {"KITTY_WINDOW_ID=1", "KITTY_LISTEN_ON=unix:/etc/kitty"}, "/x", ""},
        {"kitty_abstract_injection", {"KITTY_WINDOW_ID=1", "KITTY_LISTEN_ON=unix:@a;rm -rf ~"}, "/x", ""},
        {"wezterm_pane_injection", {"WEZTERM_PANE=1;rm -rf ~"}, "/x", ""},
        {"wezterm_pane_negative", {"WEZTERM_PANE=-1"}, "/x", ""},
        {"x11_hex", {"WINDOWID=0x400003"}, "/x", ""},
        {"x11_zero", {"WINDOWID=0"}, "/x", ""},
        {"x11_substitution", {"WINDOWID=$(reboot)"}, "/x", ""},
        {"x11_huge", {"WINDOWID=" + std::string(300, '9')}, "/x", ""},
        {"vscode_relative_folder", {"TERM_PROGRAM=vscode"}, "src/orbit", ""},
        {"vscode_dotdot_folder", {"TERM_PROGRAM=vscode"}, "/home/ada/../../etc", ""},
        {"vscode_control_char", {"TERM_PROGRAM=vscode"}, "/home/ada/a\nb", ""},
        {"vscode_huge_folder", {"TERM_PROGRAM=vscode"}, "/" + huge, ""},
    };
}

} // namespace

// All cases go through one running service, each as its own chat, and the links are compared at
// the end from a single state. This way a broken value in one case would also show if it disturbed
// the chats of others.
TEST(HookLink, EachTerminalGivesItsLinkAndHostileValuesNone)
{
    LiveService s;
    ASSERT_TRUE(s.process.start());
    const auto all = cases();
    for (size_t i = 0; i < all.size(); ++i) {
        std::vector<std::string> env = cleanEnvironment();
        env.insert(env.end(), all[i].env.begin(), all[i].env.end());
        // The hook is started directly by this test, so this process is the client that the hook
        // finds. The folder is passed in the payload, not in the environment.
        const RunResult r = runBinary({"hook"}, hookPayload("c" + std::to_string(i), "SessionStart",
                                                            {{"source", "startup"}}, all[i].cwd).dump(),
                                      s.home.path(), s.port, env);
        // The hook has to succeed and print nothing whatever the environment holds, because a
        // refused value is not an error for the chat.
        ASSERT_EQ(r.exitCode, 0) << all[i].name;
        EXPECT_EQ(r.out, "") << all[i].name;
    }
    // The hooks run one after another, so waiting for the last chat is enough. An earlier one that
    // is missing still fails the null check below.
    const json st = s.process.waitFor([&](const json &state) {
        return !findSession(state, "c" + std::to_string(all.size() - 1)).is_null();
    });
    varnel::service::ProcStat self;
    ASSERT_TRUE(varnel::service::readProcStat(::getpid(), self));
    // The process id can be reused after a process ends, so the link also names the start time,
    // which tells the two processes apart.
    const std::string ownProcess = "varnel-focus://process?pid=" + std::to_string(::getpid()) + "&start="
                                   + std::to_string(self.start);
    const std::string clientQuery = ownProcess.substr(ownProcess.find('?') + 1);
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        const json chat = findSession(st, "c" + std::to_string(i));
        ASSERT_FALSE(chat.is_null());
        std::string want = all[i].link.empty() ? ownProcess : all[i].link;
        // The 8 is the length of "{client}". A link without the placeholder is compared as it
        // stands.
        if (const size_t at = want.find("{client}"); at != std::string::npos)
            want.replace(at, 8, clientQuery);
        EXPECT_EQ(chat["link"], want);
    }
}

namespace {

// A field of the chat in `state`, or `otherwise` while the chat is not there yet.
std::string chatField(const json &state, const std::string &sid, const char *key, const std::string &otherwise)
{
    // A missing chat gives the fallback, and so does a chat without the key. A key that holds
    // something other than text makes value() throw, so this suits text fields only.
    const json chat = findSession(state, sid);
    return chat.is_object() ? chat.value(key, otherwise) : otherwise;
}

} // namespace

// One chat is moved through several events, and the steps build on each other: each check expects
// the link that the events before it left behind.
TEST(HookLink, TheNewestHookSaysWhereTheChatIsNow)
{
    LiveService s;
    ASSERT_TRUE(s.process.start());
    std::vector<std::string> tmux = cleanEnvironment();
    tmux.insert(tmux.end(), {"TMUX=/tmp/tmux-1000/default,4242,0", "TMUX_PANE=%4"});
    // With nothing added to the cleared variables, this environment gives no hint of a terminal.
    std::vector<std::string> plain = cleanEnvironment();
    const std::string sid = "moving";

    s.hook(hookPayload(sid, "SessionStart", {{"source", "startup"}}), tmux);
    // The predicate is polled until it holds, and the state that satisfied it is returned, so the
    // check below looks at that same state.
    json st = s.process.waitFor([&](const json &state) {
        return chatField(state, sid, "link", "") != "";
    });
    EXPECT_EQ(findSession(st, sid)["link"], "varnel-focus://tmux?socket=%2Ftmp%2Ftmux-1000%2Fdefault&pane=%254");

    // A status-line update carries no environment and leaves the link alone.
    s.statusLine({{"session_id", sid}, {"model", {{"display_name", "Opus 4.1"}}}}, plain);
    // The model name proves that the update has arrived. Without this wait the link could be read
    // from a state older than the update, and the check would prove nothing.
    st = s.process.waitFor([&](const json &state) { return chatField(state, sid, "model", "") != ""; });
    EXPECT_EQ(findSession(st, sid)["link"], "varnel-focus://tmux?socket=%2Ftmp%2Ftmux-1000%2Fdefault&pane=%254");

    // So does an event fed over HTTP by a script.
    httpPost(s.port, "/api/hook", promptPayload(sid, "hello").dump());
    // Here the prompt's change to "working" is the sign that the event was handled.
    st = s.process.waitFor([&](const json &state) { return chatField(state, sid, "state", "") == "working"; });
    EXPECT_EQ(findSession(st, sid)["link"], "varnel-focus://tmux?socket=%2Ftmp%2Ftmux-1000%2Fdefault&pane=%254");

    // Resumed in a plain terminal: the old pane no longer holds it, only its client process does.
    s.hook(hookPayload(sid, "SessionStart", {{"source", "resume"}}), plain);
    // Waiting for any link would end at once, as the tmux link is still there, so the new prefix
    // is awaited. Calling rfind with position 0 tests whether the text starts with it.
    st = s.process.waitFor([&](const json &state) {
        return chatField(state, sid, "link", "").rfind("varnel-focus://process?", 0) == 0;
    });
    // The "&" after the process id keeps a longer id with the same first digits from matching,
    // such as 1234 for 123.
    EXPECT_EQ(findSession(st, sid)["link"].get<std::string>().rfind("varnel-focus://process?pid=" + std::to_string(::getpid()) + "&", 0), 0u);

    // And the link survives a restart of the service.
    s.hook(hookPayload(sid, "Stop"), tmux);
    s.process.waitFor([&](const json &state) { return chatField(state, sid, "link", "") != ""; });
    s.process.stop();
    ASSERT_TRUE(s.process.start());
    // The Stop hook carried the tmux environment, so it moved the link back from the process to
    // the pane. Finding the pane here shows that this latest link was stored, not the one from the
    // resume.
    EXPECT_EQ(findSession(s.process.state(), sid)["link"],
              "varnel-focus://tmux?socket=%2Ftmp%2Ftmux-1000%2Fdefault&pane=%254");
}

TEST(HookLink, SocketRules)
{
    using varnel::service::isSafeSocketPath;
    // The last root ends in a slash and the others do not; both forms must accept a socket below
    // them.
    const std::vector<std::string> roots = {"/tmp", "/run/user/1000", "/home/ada/tmp/"};
    EXPECT_TRUE(isSafeSocketPath("/tmp/tmux-1000/default", roots));
    EXPECT_TRUE(isSafeSocketPath("/home/ada/tmp/kitty", roots));
    // A root is a folder, not a socket, so the path must name something beneath it, with or
    // without a closing slash.
    EXPECT_FALSE(isSafeSocketPath("/tmp", roots));
    EXPECT_FALSE(isSafeSocketPath("/tmp/", roots));
    // Empty and "." components are refused rather than normalised, so an accepted path has one
    // plain spelling.
    EXPECT_FALSE(isSafeSocketPath("/tmp//x", roots));
    EXPECT_FALSE(isSafeSocketPath("/tmp/./x", roots));
    // The path shares all but the last digit with the root "/run/user/1000", so it must be
    // compared by whole components.
    EXPECT_FALSE(isSafeSocketPath("/run/user/1001/x", roots));
    // The path has 125 characters, while a Unix socket address on Linux has room for 108 bytes
    // including the closing zero.
    EXPECT_FALSE(isSafeSocketPath("/tmp/" + std::string(120, 'a'), roots)); // beyond a socket address
    // The two bytes are an accented letter in UTF-8; a path may not contain anything outside
    // ASCII.
    EXPECT_FALSE(isSafeSocketPath("/tmp/caf\xc3\xa9", roots));
    // Each path is under an allowed root and fails for a single character that a shell would treat
    // specially. The failing path is printed, since the line number is the same for all of them.
    for (const char *odd : {"/tmp/a b", "/tmp/a;b", "/tmp/$(x)", "/tmp/`x`", "/tmp/~", "/tmp/a|b", "/tmp/a&b", "/tmp/a'b"})
        EXPECT_FALSE(isSafeSocketPath(odd, roots)) << odd;
}
