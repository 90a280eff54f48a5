/*
 * Keeps the list of watched machines in memory and in a JSON file. start() loads the file, add()
 * and remove() write the new list to disk before they change the one in memory, and copies() and
 * owner() read it. One mutex guards the list; ending a machine or calling it is done through
 * shared pointers taken out of the list, with the mutex released.
 */
#include "machines/Machines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sstream>
#include <unistd.h>

namespace varnel::service {

using nlohmann::json;

Machines::~Machines()
{
    stop();
}

void Machines::start()
{
    std::ifstream in(file_);
    if (!in)
        return;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, broken JSON gives a discarded value, which is no object, so a damaged
    // file leaves the list empty like a missing one.
    const json list = json::parse(text.str(), nullptr, false);
    const auto names = list.is_object() ? list.find("machines") : list.end();
    if (names == list.end() || !names->is_array())
        return;
    std::lock_guard<std::mutex> lock(mu_);
    for (const json &name : *names) {
        std::string error;
        const auto d = name.is_string() ? ssh::parseDestination(name.get<std::string>(), error) : std::nullopt;
        // A hand-edited entry that is not a plain destination is never run.
        if (!d || machines_.size() >= kMaxMachines) {
            std::fprintf(stderr, "varnel-service: machine entry skipped: %s\n", name.dump().c_str());
            continue;
        }
        machines_.push_back(std::make_shared<RemoteMachine>(*d, [this] { changed(); }));
    }
    changed();
}

void Machines::stop()
{
    std::vector<std::shared_ptr<RemoteMachine>> gone;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The swap empties the list under the lock, so a second stop(), such as the destructor's
        // after an explicit one, finds nothing to end.
        gone.swap(machines_);
    }
    // All are told first, so they end side by side; then each is joined.
    for (const auto &m : gone)
        m->stop();
    gone.clear();
}

// Writes a temporary file, flushes it and renames it over the old one, so a failure before the
// rename leaves the former list whole. Both callers hold mu_, which also keeps two saves from
// sharing the temporary file.
bool Machines::save(const std::vector<std::string> &names, std::string &error) const
{
    const std::string text = json{{"machines", names}}.dump(2) + "\n";
    const std::string tmp = file_ + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())
              && ::fsync(fd) == 0;
    const int savedErrno = errno;
    if (fd >= 0)
        ::close(fd);
    ok = ok && ::rename(tmp.c_str(), file_.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        error = std::string("Non riesco a salvare l'elenco delle macchine: ") + std::strerror(savedErrno ? savedErrno : errno);
    }
    return ok;
}

bool Machines::add(const std::string &destination, std::string &error)
{
    const auto d = ssh::parseDestination(destination, error);
    if (!d)
        return false;
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> names;
    // Duplicates are looked for before the cap, so adding a known machine to a full list still
    // succeeds, with nothing written.
    for (const auto &m : machines_) {
        if (m->name() == d->text) {
            m->retryNow();
            return true;
        }
        names.push_back(m->name());
    }
    if (machines_.size() >= kMaxMachines) {
        error = "Puoi seguire al massimo " + std::to_string(kMaxMachines) + " macchine.";
        return false;
    }
    names.push_back(d->text);
    if (!save(names, error))
        return false;
    machines_.push_back(std::make_shared<RemoteMachine>(*d, [this] { changed(); }));
    changed();
    return true;
}

bool Machines::remove(const std::string &destination, std::string &error)
{
    std::shared_ptr<RemoteMachine> gone;
    {
        std::lock_guard<std::mutex> lock(mu_);
        std::vector<std::string> names;
        for (const auto &m : machines_)
            if (m->name() != destination)
                names.push_back(m->name());
        // Equal counts mean the filter dropped no name, so an unknown machine causes no write.
        if (names.size() == machines_.size()) {
            error = "La macchina «" + destination + "» non è nell'elenco.";
            return false;
        }
        if (!save(names, error))
            return false;
        for (auto it = machines_.begin(); it != machines_.end(); ++it) {
            if ((*it)->name() == destination) {
                gone = *it;
                machines_.erase(it);
                break;
            }
        }
    }
    gone.reset(); // outside the lock: it waits (briefly) for its thread
    changed();
    return true;
}

std::vector<MachineCopy> Machines::copies() const
{
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<MachineCopy> out;
    out.reserve(machines_.size());
    for (const auto &m : machines_)
        out.push_back(m->copy());
    return out;
}

// For "@box/12ab" this looks up "box" and leaves "12ab" in remoteId. The shared pointer keeps the
// machine alive even if remove() drops it from the list meanwhile.
std::shared_ptr<RemoteMachine> Machines::owner(const std::string &chatId, std::string &remoteId) const
{
    std::string name;
    if (!splitRemoteChatId(chatId, name, remoteId))
        return nullptr;
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto &m : machines_)
        if (m->name() == name)
            return m;
    return nullptr;
}

void Machines::refreshLimits(double timeoutSeconds)
{
    std::vector<std::shared_ptr<RemoteMachine>> all;
    {
        std::lock_guard<std::mutex> lock(mu_);
        all = machines_;
    }
    std::vector<std::future<LoopbackAnswer>> asked;
    // One thread per machine, so the wait is that of the slowest call, not the sum. The answers
    // are dropped, and wait(), unlike get(), rethrows nothing a call may have thrown.
    for (const auto &m : all)
        asked.push_back(std::async(std::launch::async, [m, timeoutSeconds] {
            return m->call("POST", "/api/limits/refresh", "{}", timeoutSeconds);
        }));
    for (auto &a : asked)
        a.wait();
}

} // namespace varnel::service
