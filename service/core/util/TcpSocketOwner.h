// Which account holds the other end of a TCP connection on this machine: the kernel's socket
// tables (/proc/net/tcp and /proc/net/tcp6) name the owner and inode of every local socket.
#pragma once

#include <sys/types.h>

#include <optional>

namespace Poco::Net {
class SocketAddress;
}

namespace sarnel::util {

struct TcpSocketOwner {
    uid_t uid = 0;
    unsigned long inode = 0;  // the socket's inode, "socket:[inode]" in /proc/<pid>/fd
};

// The owner of the socket whose own end is `local` and whose other end is `remote`, both seen
// from that socket. None when no live socket of this machine has that pair (a connection from
// elsewhere, or one closed already). IPv4 and IPv4-mapped IPv6 addresses compare equal.
std::optional<TcpSocketOwner> tcpSocketOwner(const Poco::Net::SocketAddress& local,
                                             const Poco::Net::SocketAddress& remote);

// True when this process or one of its descendants (its workers, outside tools and commands)
// holds the socket with that inode.
bool socketOfThisProcessTree(unsigned long inode);

}  // namespace sarnel::util
