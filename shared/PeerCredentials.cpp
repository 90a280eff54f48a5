#include "PeerCredentials.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varnel::service {

namespace {

// Both ends of the connection as the client's socket sees them: its own address is our peer.
struct Ends {
    sockaddr_storage client {};
    sockaddr_storage server {};
};

std::optional<Ends> endsOf(int fd)
{
    Ends e;
    socklen_t len = sizeof e.client;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&e.client), &len) != 0)
        return std::nullopt;
    len = sizeof e.server;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&e.server), &len) != 0)
        return std::nullopt;
    if (e.client.ss_family != e.server.ss_family
        || (e.client.ss_family != AF_INET && e.client.ss_family != AF_INET6))
        return std::nullopt;
    return e;
}

// An address as sixteen bytes of IPv6, IPv4 ones mapped (::ffff:a.b.c.d), and its port.
void asV6(const sockaddr_storage &s, in6_addr &addr, uint16_t &port)
{
    if (s.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(s);
        std::memset(&addr, 0, sizeof addr);
        addr.s6_addr[10] = addr.s6_addr[11] = 0xff;
        std::memcpy(&addr.s6_addr[12], &v4.sin_addr, 4);
        port = ntohs(v4.sin_port);
    } else {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(s);
        addr = v6.sin6_addr;
        port = ntohs(v6.sin6_port);
    }
}

// A sock_diag request for TCP sockets of one family in the given states.
struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 req;
};

DiagRequest diagRequest(int family, uint16_t flags, uint32_t states)
{
    DiagRequest msg {};
    msg.header.nlmsg_len = sizeof msg;
    msg.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.header.nlmsg_flags = flags;
    msg.header.nlmsg_seq = 1;
    msg.req.sdiag_family = static_cast<__u8>(family);
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = states;
    return msg;
}

// A netlink socket that has sent `msg` to the kernel, or -1.
int sendDiag(const DiagRequest &msg)
{
    const int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return -1;
    timeval wait {1, 0}; // the kernel answers at once; this only guards against a stuck call
    setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel)
        != static_cast<ssize_t>(sizeof msg)) {
        ::close(nl);
        return -1;
    }
    return nl;
}

// One exact lookup (no dump): the kernel answers with the one socket whose own end is `src` and
// whose remote end is `dst`, or with an error.
std::optional<uid_t> netlinkLookup(int family, const sockaddr_storage &src, const sockaddr_storage &dst)
{
    DiagRequest msg = diagRequest(family, NLM_F_REQUEST, ~0U);
    msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const auto fill = [family](const sockaddr_storage &s, __be32 *addr, __be16 &port) {
        in6_addr a6;
        uint16_t p = 0;
        asV6(s, a6, p);
        port = htons(p);
        if (family == AF_INET)
            std::memcpy(addr, &a6.s6_addr[12], 4);
        else
            std::memcpy(addr, &a6, 16);
    };
    fill(src, msg.req.id.idiag_src, msg.req.id.idiag_sport);
    fill(dst, msg.req.id.idiag_dst, msg.req.id.idiag_dport);

    const int nl = sendDiag(msg);
    if (nl < 0)
        return std::nullopt;
    std::optional<uid_t> uid;
    {
        alignas(nlmsghdr) char buf[8192];
        const ssize_t n = recv(nl, buf, sizeof buf, 0);
        if (n > 0) {
            auto *h = reinterpret_cast<nlmsghdr *>(buf);
            size_t left = static_cast<size_t>(n);
            for (; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY
                    && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                    uid = static_cast<const inet_diag_msg *>(NLMSG_DATA(h))->idiag_uid;
                    break;
                }
                if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE)
                    break;
            }
        }
    }
    ::close(nl);
    return uid;
}

// Looks for the line whose local end is the client and whose remote end is the server in one of
// /proc/net/tcp or tcp6. Each address there is the raw 32-bit words in hexadecimal, as this
// machine holds them; ports are plain hexadecimal numbers.
std::optional<uid_t> procLookup(const char *table, bool v6, const Ends &e)
{
    FILE *f = std::fopen(table, "re");
    if (!f)
        return std::nullopt;
    in6_addr client, server;
    uint16_t clientPort = 0, serverPort = 0;
    asV6(e.client, client, clientPort);
    asV6(e.server, server, serverPort);
    const auto word = [](const in6_addr &a, int i) {
        uint32_t w;
        std::memcpy(&w, &a.s6_addr[4 * i], 4);
        return w;
    };
    std::optional<uid_t> uid;
    char line[512];
    (void)!std::fgets(line, sizeof line, f); // the heading
    while (!uid && std::fgets(line, sizeof line, f)) {
        unsigned l[4] = {0}, r[4] = {0}, lp = 0, rp = 0, state = 0, owner = 0;
        int ok;
        if (v6)
            ok = std::sscanf(line, " %*u: %8X%8X%8X%8X:%X %8X%8X%8X%8X:%X %X %*X:%*X %*X:%*X %*X %u",
                             &l[0], &l[1], &l[2], &l[3], &lp, &r[0], &r[1], &r[2], &r[3], &rp, &state,
                             &owner) == 12;
        else
            ok = std::sscanf(line, " %*u: %8X:%X %8X:%X %X %*X:%*X %*X:%*X %*X %u", &l[3], &lp, &r[3],
                             &rp, &state, &owner) == 6;
        if (!ok || lp != clientPort || rp != serverPort)
            continue;
        bool same = true;
        for (int i = v6 ? 0 : 3; i < 4; ++i)
            same = same && l[i] == word(client, i) && r[i] == word(server, i);
        if (!v6)
            same = same && IN6_IS_ADDR_V4MAPPED(&client) && IN6_IS_ADDR_V4MAPPED(&server);
        if (same)
            uid = static_cast<uid_t>(owner);
    }
    std::fclose(f);
    return uid;
}

constexpr unsigned kListenState = 10; // TCP_LISTEN in the kernel's numbering

// Whether a listener bound to `addr` (IPv6 form, IPv4 mapped) takes connections to the loopback
// address of the kind asked: its own address, or a wildcard. A socket on the IPv6 wildcard may
// take IPv4 too (unless it is IPv6-only, which the tables do not say): counted either way.
bool reaches(const in6_addr &addr, bool v6)
{
    static const in6_addr any = IN6ADDR_ANY_INIT;
    if (IN6_ARE_ADDR_EQUAL(&addr, &any))
        return true;
    if (v6)
        return IN6_IS_ADDR_LOOPBACK(&addr);
    if (!IN6_IS_ADDR_V4MAPPED(&addr))
        return false;
    uint32_t v4;
    std::memcpy(&v4, &addr.s6_addr[12], 4);
    return v4 == htonl(INADDR_LOOPBACK) || v4 == htonl(INADDR_ANY);
}

in6_addr fromWords(int family, const uint32_t *words)
{
    in6_addr a {};
    if (family == AF_INET) {
        a.s6_addr[10] = a.s6_addr[11] = 0xff;
        std::memcpy(&a.s6_addr[12], words, 4);
    } else {
        std::memcpy(&a, words, 16);
    }
    return a;
}

// All listening TCP sockets of one family, through one netlink dump; false when it failed.
bool netlinkListeners(int family, bool v6, uint16_t port, std::vector<Listener> &out)
{
    const int nl = sendDiag(diagRequest(family, NLM_F_REQUEST | NLM_F_DUMP, 1U << kListenState));
    if (nl < 0)
        return false;
    bool done = false;
    {
        alignas(nlmsghdr) char buf[32768];
        bool failed = false;
        while (!done && !failed) {
            const ssize_t n = recv(nl, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            auto *h = reinterpret_cast<nlmsghdr *>(buf);
            size_t left = static_cast<size_t>(n);
            for (; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type == NLMSG_DONE) {
                    done = true;
                    break;
                }
                if (h->nlmsg_type == NLMSG_ERROR) {
                    failed = true;
                    break;
                }
                if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                    continue;
                const auto *d = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
                if (ntohs(d->id.idiag_sport) != port)
                    continue;
                if (!reaches(fromWords(d->idiag_family, d->id.idiag_src), v6))
                    continue;
                out.push_back({static_cast<uid_t>(d->idiag_uid),
                               (static_cast<uint64_t>(d->id.idiag_cookie[1]) << 32) | d->id.idiag_cookie[0]});
            }
        }
    }
    ::close(nl);
    return done;
}

// The same from /proc/net/tcp or tcp6; false when the table cannot be read.
bool procListeners(const char *table, bool tableV6, bool v6, uint16_t port, std::vector<Listener> &out)
{
    FILE *f = std::fopen(table, "re");
    if (!f)
        return false;
    char line[512];
    (void)!std::fgets(line, sizeof line, f); // the heading
    while (std::fgets(line, sizeof line, f)) {
        uint32_t l[4] = {0};
        unsigned lp = 0, state = 0, owner = 0;
        unsigned long long inode = 0;
        int ok;
        if (tableV6)
            ok = std::sscanf(line, " %*u: %8X%8X%8X%8X:%X %*X:%*X %X %*X:%*X %*X:%*X %*X %u %*d %llu", &l[0],
                             &l[1], &l[2], &l[3], &lp, &state, &owner, &inode)
                 == 8;
        else
            ok = std::sscanf(line, " %*u: %8X:%X %*X:%*X %X %*X:%*X %*X:%*X %*X %u %*d %llu", &l[0], &lp, &state,
                             &owner, &inode)
                 == 5;
        if (!ok || state != kListenState || lp != port)
            continue;
        if (reaches(fromWords(tableV6 ? AF_INET6 : AF_INET, l), v6))
            out.push_back({static_cast<uid_t>(owner), static_cast<uint64_t>(inode)});
    }
    std::fclose(f);
    return true;
}

} // namespace

std::optional<std::vector<Listener>> listenersFor(bool v6, uint16_t port)
{
    std::vector<Listener> found;
    // Each family through netlink, else through its table. A machine without IPv6 has neither for
    // it, and then nothing listens there.
    const auto family = [&](int af, const char *table) {
        std::vector<Listener> some;
        if (netlinkListeners(af, v6, port, some) || procListeners(table, af == AF_INET6, v6, port, some)) {
            found.insert(found.end(), some.begin(), some.end());
            return true;
        }
        return af == AF_INET6 && ::access(table, F_OK) != 0 && errno == ENOENT;
    };
    if ((!v6 && !family(AF_INET, "/proc/net/tcp")) || !family(AF_INET6, "/proc/net/tcp6"))
        return std::nullopt;
    std::sort(found.begin(), found.end(),
              [](const Listener &a, const Listener &b) { return a.id < b.id || (a.id == b.id && a.uid < b.uid); });
    return found;
}

bool peerIsOwnUser(int fd)
{
    const std::optional<uid_t> owner = peerUid(fd);
    return owner && *owner == ::getuid();
}

std::optional<uid_t> peerUidByNetlink(int fd)
{
    const std::optional<Ends> e = endsOf(fd);
    if (!e)
        return std::nullopt;
    // A dual-stack client connected to an IPv4 address is found in the IPv4 table.
    if (auto uid = netlinkLookup(e->client.ss_family, e->client, e->server))
        return uid;
    if (e->client.ss_family == AF_INET)
        return netlinkLookup(AF_INET6, e->client, e->server);
    return std::nullopt;
}

std::optional<uid_t> peerUidByProc(int fd)
{
    const std::optional<Ends> e = endsOf(fd);
    if (!e)
        return std::nullopt;
    if (e->client.ss_family == AF_INET) {
        if (auto uid = procLookup("/proc/net/tcp", false, *e))
            return uid;
    }
    return procLookup("/proc/net/tcp6", true, *e);
}

std::optional<uid_t> peerUid(int fd)
{
    if (auto uid = peerUidByNetlink(fd))
        return uid;
    return peerUidByProc(fd);
}

} // namespace varnel::service
