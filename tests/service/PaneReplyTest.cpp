// A short reply typed into a chat's terminal pane: which links name a pane, which texts may be
// typed, the terminals' commands, and the foreground rule, against a real tmux server of the
// test's own (the process in its pane stands for the chat's client) and stand-in `kitty` and
// `wezterm` programs at their command-line interface (WezTerm is not in Debian; kitty needs a
// display of its own).
#include "reply/PaneReply.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace varnel::service;
namespace fs = std::filesystem;

namespace {

TEST(PaneReply, OnlyLinksOfThisServiceNameAPane)
{
    const std::vector<std::string> roots = {"/tmp"};
    struct Case {
        const char *link;
        Pane::Kind kind;
        const char *socket, *id;
    };
    const Case cases[] = {
        {"varnel-focus://tmux?socket=%2Ftmp%2Ftmux-0%2Fdefault&pane=%253", Pane::Kind::Tmux, "/tmp/tmux-0/default", "%3"},
        {"varnel-focus://tmux?socket=%2Ftmp%2Ft&pane=%253&window=44", Pane::Kind::Tmux, "/tmp/t", "%3"},
        {"varnel-focus://kitty?to=unix%3A%40mykitty&window=7", Pane::Kind::Kitty, "unix:@mykitty", "7"},
        {"varnel-focus://kitty?to=unix%3A%2Ftmp%2Fkitty&window=7", Pane::Kind::Kitty, "unix:/tmp/kitty", "7"},
        {"varnel-focus://wezterm?pane=2", Pane::Kind::WezTerm, "", "2"},
        {"varnel-focus://wezterm?pane=2&socket=%2Ftmp%2Fwez", Pane::Kind::WezTerm, "/tmp/wez", "2"},
        // Not a pane, or not one of ours.
        {"varnel-focus://x11?window=5", Pane::Kind::None, "", ""},
        {"vscode://file/tmp/p", Pane::Kind::None, "", ""},
        {"", Pane::Kind::None, "", ""},
        {"varnel-focus://tmux?socket=%2Fetc%2Fx&pane=%253", Pane::Kind::None, "", ""},
        {"varnel-focus://tmux?socket=%2Ftmp%2Ft&pane=3", Pane::Kind::None, "", ""},
        {"varnel-focus://tmux?socket=%2Ftmp%2Ft&pane=%253&pane=%254", Pane::Kind::None, "", ""},
        {"varnel-focus://kitty?to=tcp%3Ahost&window=7", Pane::Kind::None, "", ""},
        {"varnel-focus://wezterm?pane=2%3Brm", Pane::Kind::None, "", ""},
        {"varnel-focus://tmux?socket=%2Ftmp%2Ft&pane=%2", Pane::Kind::None, "", ""},
    };
    for (const Case &c : cases) {
        const Pane p = paneOfLink(c.link, roots);
        EXPECT_EQ(p.kind, c.kind) << c.link;
        if (c.kind != Pane::Kind::None) {
            EXPECT_EQ(p.socket, c.socket) << c.link;
            EXPECT_EQ(p.id, c.id) << c.link;
        }
    }
}

TEST(PaneReply, OnlyOneLineOfTextIsTyped)
{
    struct Case {
        std::string text;
        bool fits;
    };
    const Case cases[] = {
        {"Sì, applicala", true},
        {"rm -rf $(echo x); `id` \\e[2J", true}, // letters only: typed, never run
        {"", false},
        {"   ", false},
        {"due\nrighe", false},
        {"invio\r", false},
        {"esc \x1b[2J", false},
        {"tab\tqui", false},
        {"c1 \xc2\x9b" "2J", false},
        {std::string(kMaxReplyBytes, 'x'), true},
        {std::string(kMaxReplyBytes + 1, 'x'), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(replyFits(c.text), c.fits) << c.text;
}

TEST(PaneReply, EachTerminalGetsTheTextAsLettersThenEnter)
{
    using Argv = std::vector<std::string>;
    const auto tmux = typingCommands({Pane::Kind::Tmux, "/tmp/t", "%3"}, "-t x; y");
    ASSERT_EQ(tmux.size(), 2u);
    EXPECT_EQ(tmux[0].argv, (Argv{"tmux", "-S", "/tmp/t", "send-keys", "-t", "%3", "-l", "--", "-t x; y"}));
    EXPECT_EQ(tmux[1].argv, (Argv{"tmux", "-S", "/tmp/t", "send-keys", "-t", "%3", "Enter"}));
    // kitty reads escapes in a text argument: the text goes through standard input.
    const auto kitty = typingCommands({Pane::Kind::Kitty, "unix:@k", "7"}, "a\\x1b");
    ASSERT_EQ(kitty.size(), 1u);
    EXPECT_EQ(kitty[0].argv, (Argv{"kitty", "@", "--to", "unix:@k", "send-text", "--match", "id:7", "--stdin"}));
    EXPECT_EQ(kitty[0].input, "a\\x1b\r");
    const auto wez = typingCommands({Pane::Kind::WezTerm, "/tmp/w", "2"}, "ciao");
    ASSERT_EQ(wez.size(), 2u);
    EXPECT_EQ(wez[0].argv, (Argv{"wezterm", "cli", "send-text", "--pane-id", "2", "--no-paste", "--", "ciao"}));
    EXPECT_EQ(wez[0].env, (Argv{"WEZTERM_UNIX_SOCKET=/tmp/w"}));
    EXPECT_EQ(wez[1].argv.back(), "\r");
    EXPECT_TRUE(typingCommands({}, "x").empty());
}

ClientProcess processOf(pid_t pid)
{
    ProcStat st;
    ClientProcess p;
    if (!readProcStat(pid, st))
        return p;
    p.pid = pid;
    p.start = st.start;
    p.pidNs = ownPidNamespace();
    return p;
}

// A tmux server of the test's own, by its own socket, with one pane running `cat` (it stands for
// the chat's client: the pane's foreground process) and stand-in programs for kitty and WezTerm
// first on PATH.
class PaneReplyLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (runPaneCommand({{"tmux", "-V"}, {}, {}}, 10).status != 0)
            GTEST_SKIP() << "tmux is not installed";
        char tmpl[] = "/tmp/varnel-reply-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        socket = dir + "/tmux.sock";
        ASSERT_EQ(run({"tmux", "-S", socket, "-f", "/dev/null", "new-session", "-d", "-x", "120", "-y", "20",
                       "exec cat"}).status, 0);
        started = true;
        tty = trim(run({"tmux", "-S", socket, "display-message", "-p", "-t", "%0", "#{pane_tty}"}).out);
        const std::string pid = trim(run({"tmux", "-S", socket, "display-message", "-p", "-t", "%0", "#{pane_pid}"}).out);
        client = processOf(std::stoi(pid));
        ASSERT_TRUE(client.known());
        path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    }
    void TearDown() override
    {
        if (started)
            run({"tmux", "-S", socket, "kill-server"}); // ours, by its own socket
        ::setenv("PATH", path.c_str(), 1);
        if (!dir.empty())
            fs::remove_all(dir);
    }
    static CommandRun run(std::vector<std::string> argv) { return runPaneCommand({std::move(argv), {}, {}}, 10); }
    static std::string trim(std::string s)
    {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
            s.pop_back();
        return s;
    }
    std::string screen() { return run({"tmux", "-S", socket, "capture-pane", "-p", "-t", "%0"}).out; }
    // Waits for the pane to show `text`; says what it showed otherwise.
    ::testing::AssertionResult shows(const std::string &text)
    {
        std::string seen;
        for (int i = 0; i < 200; ++i) {
            seen = screen();
            if (seen.find(text) != std::string::npos)
                return ::testing::AssertionSuccess();
            usleep(50 * 1000);
        }
        return ::testing::AssertionFailure() << "the pane never showed \"" << text << "\"; it showed:\n" << seen;
    }
    // A stand-in program: answers `list`/`ls` with `listing`, and writes every call's arguments,
    // its WezTerm socket and its standard input to <name>.log.
    void standIn(const std::string &name, const std::string &listing)
    {
        fs::create_directories(dir + "/bin");
        const std::string file = dir + "/bin/" + name;
        std::ofstream out(file);
        out << "#!/bin/sh\n"
               "log=\"" << dir << "/" << name << ".log\"\n"
               "for a in \"$@\"; do printf '[%s]' \"$a\" >> \"$log\"; done\n"
               "printf ' socket=%s stdin=' \"$WEZTERM_UNIX_SOCKET\" >> \"$log\"\n"
               "case \"$*\" in *' list '*|*' ls '*) printf '%s' '" << listing << "'; echo >> \"$log\"; exit 0;; esac\n"
               "cat >> \"$log\"; echo >> \"$log\"\n";
        out.close();
        ::chmod(file.c_str(), 0755);
        ::setenv("PATH", (dir + "/bin:" + path).c_str(), 1);
    }
    std::string log(const std::string &name)
    {
        std::ifstream in(dir + "/" + name + ".log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir, socket, tty, path;
    bool started = false;
    ClientProcess client;
};

TEST_F(PaneReplyLive, TmuxTypesOnlyIntoThePaneOfTheChatsOwnProcess)
{
    const Pane pane{Pane::Kind::Tmux, socket, "%0"};
    EXPECT_EQ(sendReply(pane, client, "ciao dal cruscotto"), "");
    EXPECT_TRUE(shows("ciao dal cruscotto"));
    // Another process (this test's, which has no terminal there): refused, nothing typed.
    const std::string refused = sendReply(pane, processOf(getpid()), "da non scrivere");
    EXPECT_NE(refused.find("primo piano"), std::string::npos) << refused;
    // A process that ended, or an id reused by another: refused.
    ClientProcess reused = client;
    reused.start += 1;
    EXPECT_FALSE(sendReply(pane, reused, "da non scrivere").empty());
    EXPECT_FALSE(sendReply({Pane::Kind::Tmux, socket, "%9"}, client, "da non scrivere").empty());
    EXPECT_FALSE(sendReply(pane, ClientProcess{}, "da non scrivere").empty());
    EXPECT_EQ(screen().find("da non scrivere"), std::string::npos);
}

TEST_F(PaneReplyLive, WezTermAndKittyGetTheirOwnCommands)
{
    standIn("wezterm", "[{\"pane_id\":3,\"tty_name\":\"/dev/null\"},{\"pane_id\":4,\"tty_name\":\"" + tty + "\"}]");
    const Pane wez{Pane::Kind::WezTerm, dir + "/wez.sock", "4"};
    EXPECT_EQ(sendReply(wez, client, "ciao wez"), "");
    EXPECT_EQ(log("wezterm"), "[cli][list][--format][json] socket=" + dir + "/wez.sock stdin=\n"
                              "[cli][send-text][--pane-id][4][--no-paste][--][ciao wez] socket=" + dir + "/wez.sock stdin=\n"
                              "[cli][send-text][--pane-id][4][--no-paste][--][\r] socket=" + dir + "/wez.sock stdin=\n");
    // Pane 3's terminal is not the client's: nothing is sent.
    EXPECT_FALSE(sendReply({Pane::Kind::WezTerm, "", "3"}, client, "no").empty());
    EXPECT_EQ(log("wezterm").find("[no]"), std::string::npos);

    standIn("kitty", "[{\"tabs\":[{\"windows\":[{\"id\":7,\"pid\":" + std::to_string(client.pid) + "}]}]}]");
    EXPECT_EQ(sendReply({Pane::Kind::Kitty, "unix:@k", "7"}, client, "ciao kitty"), "");
    EXPECT_EQ(log("kitty"), "[@][--to][unix:@k][ls][--match][id:7] socket= stdin=\n"
                            "[@][--to][unix:@k][send-text][--match][id:7][--stdin] socket= stdin=ciao kitty\r\n");
}

} // namespace
