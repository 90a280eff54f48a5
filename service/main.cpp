// varnel-service: the local service of Varnel and the commands Claude Code runs.
#include "commands/Commands.h"
#include "commands/Demo.h"
#include "machines/Relay.h"
#include "Service.h"

#include <cstdio>
#include <cstring>

namespace {

// The caller picks the stream: help that was asked for goes to standard output, while a missing or
// unknown command prints the same text to standard error.
void usage(FILE *out)
{
    std::fprintf(out,
                 "usage: varnel-service serve | hook | statusline | relay | demo [--fast] [--loop] | --version\n"
                 "  serve       answer HTTP on 127.0.0.1 (port from VARNEL_BASE, default 7676)\n"
                 "  hook        Claude Code hook command: reads the event on standard input\n"
                 "  statusline  Claude Code status-line command\n"
                 "  relay       carry another machine's requests to this machine's service (run over ssh)\n"
                 "  demo        play a scripted stretch of several chats into the service (--loop: again and\n"
                 "              again until stopped, so its chats stay)\n");
}

} // namespace

int main(int argc, char **argv)
{
    using namespace varnel::service;
    // With no argument, cmd is an empty text rather than null, which strcmp could not take; it
    // matches no command, so a bare call ends with the usage text and status 2.
    const char *cmd = argc > 1 ? argv[1] : "";
    // The two commands Claude Code runs come first and must exit 0 whatever happens.
    if (std::strcmp(cmd, "hook") == 0)
        return runHook();
    if (std::strcmp(cmd, "statusline") == 0)
        return runStatusLine();
    if (std::strcmp(cmd, "serve") == 0)
        return runServe();
    if (std::strcmp(cmd, "relay") == 0)
        return runRelay();
    // A match means argc is at least 2, so the count never goes below zero: `varnel-service demo
    // --fast` hands over 1 argument, `--fast`.
    if (std::strcmp(cmd, "demo") == 0)
        return runDemo(argc - 2, argv + 2);
    if (std::strcmp(cmd, "--version") == 0 || std::strcmp(cmd, "version") == 0) {
        std::printf("varnel-service %s\n", VARNEL_VERSION);
        return 0;
    }
    if (std::strcmp(cmd, "--help") == 0 || std::strcmp(cmd, "-h") == 0) {
        usage(stdout);
        return 0;
    }
    // Status 2 lets a calling script tell a mistyped command from help, which exits 0.
    usage(stderr);
    return 2;
}
