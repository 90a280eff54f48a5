#pragma once
// The machines the user watches, kept in ~/.claude/tavrin/machines.json, each with its
// connection (RemoteMachine). The service asks it for their copies when it answers, and hands it
// the requests meant for their chats.
#include "machines/MachineMerge.h"
#include "machines/RemoteMachine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varnel::service {

constexpr size_t kMaxMachines = 32;

class Machines {
public:
    explicit Machines(std::string file) : file_(std::move(file)) {}
    ~Machines();

    // Called (on any machine's thread) whenever a copy or a state changes. Set before start().
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
    // Reads the list and connects to each machine on it.
    void start();
    void stop();

    // Adds a machine (or, for one already listed, tries to reach it again at once). False with a
    // sentence for the user when the destination is refused or the list cannot be saved.
    bool add(const std::string &destination, std::string &error);
    bool remove(const std::string &destination, std::string &error);

    std::vector<MachineCopy> copies() const;
    // Counts every change of any machine's copy or state; lets the service cache its answer.
    uint64_t version() const { return version_.load(); }

    // The machine a chat id belongs to; null for a local chat or a machine no longer listed.
    std::shared_ptr<RemoteMachine> owner(const std::string &chatId, std::string &remoteId) const;
    // Asks every connected machine for fresh limits at once and waits for them all, at most
    // `timeoutSeconds`.
    void refreshLimits(double timeoutSeconds);

private:
    bool save(const std::vector<std::string> &names, std::string &error) const;
    void changed()
    {
        ++version_;
        if (onChange_)
            onChange_();
    }

    const std::string file_;
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<RemoteMachine>> machines_;
    std::atomic<uint64_t> version_{0};
    std::function<void()> onChange_;
};

} // namespace varnel::service
