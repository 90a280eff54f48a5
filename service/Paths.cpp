/*
 * Works out file locations and the service port from the environment, and holds the small folder
 * checks used around them. The path and port functions only build values and touch no file;
 * makeDirectories is the one that changes the disk. isOwnFolder and isLink use lstat to judge the
 * path itself, whereas makeDirectories uses stat and so accepts a link to a folder.
 */
#include "Paths.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel::service {

Paths pathsForHome(const std::string &home)
{
    Paths p;
    if (home.empty())
        return p;
    std::string base = home;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    p.dataDir = base + "/.claude/tavrin";
    p.spoolDir = p.dataDir + "/spool";
    p.spoolFile = p.spoolDir + "/events.jsonl";
    p.database = p.dataDir + "/varnel.db";
    p.lockFile = p.dataDir + "/service.lock";
    p.chainFile = p.dataDir + "/statusline-chain.json";
    p.answerSwitch = p.dataDir + "/answer-permissions";
    p.answerKey = p.dataDir + "/answer-key";
    return p;
}

Paths pathsFromEnvironment()
{
    const char *home = std::getenv("HOME");
    if (home && *home)
        return pathsForHome(home);
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pathsForHome(pw->pw_dir);
    return {};
}

int portFromBase(const char *base)
{
    constexpr int fallback = 7676;
    if (!base || !*base)
        return fallback;
    std::string s(base);
    const auto scheme = s.find("://");
    if (scheme != std::string::npos)
        s.erase(0, scheme + 3);
    const auto slash = s.find('/');
    if (slash != std::string::npos)
        s.erase(slash);
    const auto colon = s.rfind(':');
    if (colon == std::string::npos || colon + 1 >= s.size())
        return fallback;
    long port = 0;
    for (size_t i = colon + 1; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return fallback;
        port = port * 10 + (s[i] - '0');
        // Checked at each digit, so a long run of digits cannot overflow the number.
        if (port > 65535)
            return fallback;
    }
    return port > 0 ? static_cast<int>(port) : fallback;
}

int portFromEnvironment()
{
    return portFromBase(std::getenv("VARNEL_BASE"));
}

bool makeDirectories(const std::string &path, unsigned mode)
{
    if (path.empty())
        return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const auto slash = path.find_last_of('/');
    // Parents are made first, by recursion; the test for a slash at 0 stops it at the root.
    if (slash != std::string::npos && slash > 0 && !makeDirectories(path.substr(0, slash), mode))
        return false;
    // EEXIST is accepted because another process may have made the folder since the first stat;
    // the second stat confirms it is a folder.
    if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST)
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return false;
}

bool isOwnFolder(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

bool isLink(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string folderName(const std::string &path)
{
    std::string s = path;
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    const auto slash = s.find_last_of('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

} // namespace varnel::service
