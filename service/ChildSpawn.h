#pragma once
// What a program the service starts begins with. The service blocks its stop signals in every
// thread and ignores SIGPIPE; a child must inherit neither, or it could neither be stopped nor
// notice a closed pipe.
#include <initializer_list>
#include <signal.h>
#include <spawn.h>

namespace varnel::service {

class ChildSpawnAttributes {
public:
    // No signal blocked; the signals in `defaults` back at their default action. `flags` adds to
    // the flags that this needs (for example POSIX_SPAWN_SETPGROUP).
    explicit ChildSpawnAttributes(std::initializer_list<int> defaults = {SIGPIPE, SIGTERM, SIGINT, SIGXFSZ},
                                  short flags = 0)
    {
        posix_spawnattr_init(&attr_);
        sigset_t none, toDefault;
        sigemptyset(&none);
        sigemptyset(&toDefault);
        for (int sig : defaults)
            sigaddset(&toDefault, sig);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &toDefault);
        posix_spawnattr_setflags(&attr_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | flags));
    }
    ~ChildSpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    ChildSpawnAttributes(const ChildSpawnAttributes &) = delete;
    ChildSpawnAttributes &operator=(const ChildSpawnAttributes &) = delete;

    posix_spawnattr_t *get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

} // namespace varnel::service
