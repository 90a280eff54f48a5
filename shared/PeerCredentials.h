#pragma once
// Who is at the other end of a loopback TCP connection, and who listens on a loopback port. A TCP
// port carries no notion of user, but both ends of a loopback connection live on this machine, so
// the kernel's socket tables know which account owns each socket: asked through sock_diag netlink,
// with /proc/net/tcp and /proc/net/tcp6 as the fallback where netlink is not allowed.
//
// Both sides ask: the service, of every client that connects; every client of the service (the
// hook, the relay, the application, the page), of the service, before it sends a byte. Anyone may
// listen on a loopback port while the service is not running.
#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace varnel::service {

// The uid owning the socket at the other end of `fd`, a TCP connection within this machine, on
// either side: for an accepted connection the client's socket, for one we opened the server's
// (which the kernel gives the listener's owner). Nothing when it cannot be found (the peer is
// remote, or already gone).
std::optional<uid_t> peerUid(int fd);

// Whether the other end of `fd` belongs to this process's own user.
bool peerIsOwnUser(int fd);

// The same answer through each table alone, so that both ways can be checked.
std::optional<uid_t> peerUidByNetlink(int fd);
std::optional<uid_t> peerUidByProc(int fd);

// A socket listening on a TCP port: its owner and an identity that no later socket shares.
struct Listener {
    uid_t uid = 0;
    uint64_t id = 0; // the kernel's socket cookie (its inode in the /proc fallback)
    bool operator==(const Listener &o) const { return uid == o.uid && id == o.id; }
};

// Every listening socket that a connection to the loopback address (::1 when `v6`, else
// 127.0.0.1) and `port` could reach: bound to that address or to the wildcard of either family.
// Nothing when the tables cannot be read. Sorted, so two answers compare.
std::optional<std::vector<Listener>> listenersFor(bool v6, uint16_t port);

} // namespace varnel::service
