#pragma once
// Where the service and its commands keep their files, all under $HOME/.claude/tavrin.
#include <string>

namespace varnel::service {

struct Paths {
    std::string dataDir;    // ~/.claude/tavrin
    std::string spoolDir;   // ~/.claude/tavrin/spool
    std::string spoolFile;  // ~/.claude/tavrin/spool/events.jsonl
    std::string database;   // ~/.claude/tavrin/varnel.db
    std::string lockFile;   // ~/.claude/tavrin/service.lock
    std::string chainFile;  // ~/.claude/tavrin/statusline-chain.json
    // Present while the user lets Varnel answer permission requests: the hook looks at it first.
    std::string answerSwitch; // ~/.claude/tavrin/answer-permissions
    // The secret an answer must carry (0600): only the application reads it, never the page.
    std::string answerKey;    // ~/.claude/tavrin/answer-key
};

// Paths under the given home folder. An empty home gives empty paths (nothing can be written).
Paths pathsForHome(const std::string &home);
// Paths under $HOME (or the password database's home when HOME is unset).
Paths pathsFromEnvironment();

// The port of VARNEL_BASE ("http://127.0.0.1:41234"), or 7676 when it is unset or unusable.
int portFromBase(const char *base);
int portFromEnvironment();

// mkdir -p with the given mode for the folders it creates. True when the folder exists afterwards.
bool makeDirectories(const std::string &path, unsigned mode);

// A folder of ours to write in: a real directory, not a link to one, owned by this user. The
// service's own files are never written through a link someone planted in their place.
bool isOwnFolder(const std::string &path);
// True when the path's last component is a symbolic link.
bool isLink(const std::string &path);

// The last component of a folder path ("/home/u/src/app/" gives "app"); empty for "/" or "".
std::string folderName(const std::string &path);

} // namespace varnel::service
