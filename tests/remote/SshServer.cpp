/*
 * Runs a private sshd for tests and takes it down with its sessions. start() has prepare() write
 * keys and configs once, spawns the server and polls its port until an SSH banner comes back.
 * stop() lists the process tree under the server before signalling, because that tree is only
 * readable while the parent lives. The port, the keys and the prepared flag outlast stop(), so a
 * later start() brings back the same machine for the same client config.
 */
#include "SshServer.h"

#include "ServiceHarness.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace varnel::test {

namespace {

constexpr const char *kSshd = "/usr/sbin/sshd";

// A file that can't be opened gives an empty string, which descendants() relies on when a process
// ends between listing and reading.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts a program with one output stream sent to a file; the pid, or -1.
pid_t spawnTo(std::vector<std::string> args, int stream, const std::string &file)
{
    // The pointers lead into `args`, taken by value so that it is writable and outlives the spawn
    // call.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, stream, file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, and the pid counts only when that is 0.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

bool runQuiet(std::vector<std::string> args)
{
    const pid_t pid = spawnTo(std::move(args), STDOUT_FILENO, "/dev/null");
    int status = 0;
    // The pid is tested first because waitpid(-1) would wait for any child of the test.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The processes under `root`, deepest last: sshd's session children and what they run.
std::vector<pid_t> descendants(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    if (DIR *d = opendir("/proc")) {
        while (dirent *e = readdir(d)) {
            const pid_t pid = std::atoi(e->d_name);
            if (pid <= 0)
                continue;
            // The program name stands in parentheses and may hold spaces or brackets, so parsing
            // starts after the last one: "412 (sh) S 400" gives state S and parent 400.
            const std::string stat = readFile("/proc/" + std::string(e->d_name) + "/stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            char state = 0;
            int ppid = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
                children.emplace(ppid, pid);
        }
        closedir(d);
    }
    std::vector<pid_t> out = {root};
    // The list grows while it is walked, level by level, so parents precede their children; the
    // root is dropped at the end.
    for (size_t i = 0; i < out.size(); ++i) {
        const auto range = children.equal_range(out[i]);
        for (auto it = range.first; it != range.second; ++it)
            out.push_back(it->second);
    }
    out.erase(out.begin());
    return out;
}

} // namespace

SshServer::SshServer(std::string folder, std::string remoteHome, std::string remoteBase)
    : folder_(std::move(folder)), remoteHome_(std::move(remoteHome)), remoteBase_(std::move(remoteBase))
{
}

bool SshServer::available()
{
    // sshd insists on its privilege-separation folder, which only root can make.
    return access(kSshd, X_OK) == 0 && access("/usr/bin/ssh-keygen", X_OK) == 0
           && (geteuid() == 0 || access("/run/sshd", F_OK) == 0);
}

bool SshServer::prepare()
{
    if (prepared_)
        return true;
    port_ = freePort();
    const std::string hostKey = folder_ + "/host_key", clientKey = folder_ + "/client_key";
    if (!runQuiet({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", hostKey})
        || !runQuiet({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", clientKey}))
        return false;
    std::ofstream(folder_ + "/authorized_keys") << readFile(clientKey + ".pub");
    std::ofstream(folder_ + "/known_hosts") << "[127.0.0.1]:" << port_ << " " << readFile(hostKey + ".pub");
    // The SetEnv values are unquoted, so neither may contain a space.
    std::ofstream(folder_ + "/sshd_config")
        << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << hostKey
        << "\nPidFile " << folder_ << "/sshd.pid\nAuthorizedKeysFile " << folder_
        << "/authorized_keys\nUsePAM no\nStrictModes no\nPermitRootLogin prohibit-password\n"
        << "PasswordAuthentication no\nKbdInteractiveAuthentication no\nLogLevel ERROR\n"
        << "SetEnv HOME=" << remoteHome_ << " VARNEL_BASE=" << remoteBase_ << "\n";
    std::ofstream(clientConfig())
        << "Host " << kAlias << "\n  HostName 127.0.0.1\n  Port " << port_ << "\n  IdentityFile " << clientKey
        << "\n  IdentitiesOnly yes\n  UserKnownHostsFile " << folder_
        << "/known_hosts\n  GlobalKnownHostsFile /dev/null\n  StrictHostKeyChecking yes\n  LogLevel ERROR\n"
        << "Host 127.0.0.1\n  IdentityFile " << clientKey << "\n  IdentitiesOnly yes\n  UserKnownHostsFile "
        << folder_ << "/known_hosts\n  GlobalKnownHostsFile /dev/null\n  StrictHostKeyChecking yes\n";
    // The result is ignored: the folder may exist already, and without root available() demands
    // that it does.
    mkdir("/run/sshd", 0755);
    prepared_ = true;
    return true;
}

bool SshServer::start()
{
    if (!prepare())
        return false;
    const std::string config = folder_ + "/sshd_config", log = folder_ + "/sshd.log";
    // -D keeps sshd in the foreground, so this pid is the listener itself and not a parent that
    // exits.
    pid_ = spawnTo({kSshd, "-D", "-e", "-f", config}, STDERR_FILENO, log);
    if (pid_ <= 0)
        return false;
    const double end = monotonic() + 10;
    while (monotonic() < end) {
        // The server speaks first in SSH, so an empty request is enough to get its banner.
        if (rawRequest(port_, "").raw.rfind("SSH-2.0", 0) == 0)
            return true;
        sleepSeconds(0.05);
    }
    return false;
}

void SshServer::stop()
{
    if (pid_ <= 0)
        return;
    // Once sshd is gone its children get another parent and could no longer be found from pid_.
    const std::vector<pid_t> sessions = descendants(pid_);
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    for (pid_t p : sessions)
        ::kill(p, SIGTERM);
    // Makes a second call harmless, such as the destructor's after an explicit stop().
    pid_ = -1;
}

} // namespace varnel::test
