#pragma once
// Who is at the other end of an accepted loopback TCP connection. A TCP port carries no notion of
// user, but both ends of a loopback connection live on this machine, so the kernel's socket
// tables know which account owns the client's socket: asked through sock_diag netlink, with
// /proc/net/tcp and /proc/net/tcp6 as the fallback where netlink is not allowed.
#include <optional>
#include <sys/types.h>

namespace varnel::service {

// The uid owning the socket at the other end of `fd` (an accepted TCP connection from this
// machine); nothing when it cannot be found (the peer is remote, or already gone).
std::optional<uid_t> peerUid(int fd);

// The same answer through each table alone, so that both ways can be checked.
std::optional<uid_t> peerUidByNetlink(int fd);
std::optional<uid_t> peerUidByProc(int fd);

} // namespace varnel::service
