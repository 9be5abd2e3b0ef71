/*
 * Reads /proc to find the account and inode of the socket with a given address pair, and to tell
 * whether this process or a descendant has that inode open. tcpSocketOwner brings both addresses
 * into one 16-byte form and compares them with the kernel's table rows. The inode it returns is
 * the input for socketOfThisProcessTree, which looks for it among the fd links of processes.
 * Nothing is cached, so each answer is a snapshot that can be outdated as soon as it is returned.
 */
#include "core/util/TcpSocketOwner.h"

#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace sarnel::util {

namespace {

// An address in the IPv6 form (IPv4 as ::ffff:a.b.c.d) and a port, for comparison.
struct Endpoint {
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
constexpr const char* kTimeWait = "06";  // a closed socket: it no longer has an owner

void setIPv4(Endpoint& e, const void* bytes) {
    std::memcpy(e.address.data(), kMappedPrefix, sizeof kMappedPrefix);
    std::memcpy(e.address.data() + 12, bytes, 4);
}

Endpoint endpointOf(const Poco::Net::SocketAddress& address) {
    Endpoint e;
    const Poco::Net::IPAddress& host = address.host();
    if (host.family() == Poco::Net::IPAddress::IPv4)
        setIPv4(e, host.addr());
    else
        std::memcpy(e.address.data(), host.addr(), 16);
    e.port = address.port();
    return e;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6): each 32-bit group of the address
// is printed as the kernel holds it in memory.
bool parseEndpoint(const std::string& text, Endpoint& e) {
    const auto colon = text.find(':');
    // Eight digits are one 32-bit group (IPv4) and 32 digits are four (IPv6); other lengths are
    // refused, which also keeps the loop within bytes.
    if (colon == std::string::npos || (colon != 8 && colon != 32)) return false;
    std::uint8_t bytes[16];
    for (std::size_t group = 0; group < colon / 8; ++group) {
        const std::uint32_t word =
            static_cast<std::uint32_t>(std::stoul(text.substr(group * 8, 8), nullptr, 16));
        // Copying the number back into memory restores network order: on a little-endian machine
        // "0100007F" is stored as 7f 00 00 01, the order that endpointOf produces.
        std::memcpy(bytes + group * 4, &word, 4);
    }
    if (colon == 8)
        setIPv4(e, bytes);
    else
        std::memcpy(e.address.data(), bytes, 16);
    // The port is printed as a plain number, so it needs no reordering: "1F90" is 8080.
    e.port = static_cast<std::uint16_t>(std::stoul(text.substr(colon + 1), nullptr, 16));
    return true;
}

std::optional<TcpSocketOwner> findIn(const char* table, const Endpoint& local,
                                     const Endpoint& remote) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, localText, remoteText, state, queues, timer, retransmits;
        unsigned long uid = 0, timeout = 0, inode = 0;
        // The queue pair and the timer pair are each joined by a colon and read as one token,
        // which makes the inode the tenth.
        if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >>
              retransmits >> uid >> timeout >> inode))
            continue;
        Endpoint l, r;
        // std::stoul throws on text that is not hexadecimal; such a row is skipped and the search
        // goes on.
        try {
            if (!parseEndpoint(localText, l) || !parseEndpoint(remoteText, r)) continue;
        } catch (const std::exception&) {
            continue;
        }
        if (l == local && r == remote && state != kTimeWait && inode != 0)
            return TcpSocketOwner{static_cast<uid_t>(uid), inode};
    }
    return std::nullopt;
}

}  // namespace

std::optional<TcpSocketOwner> tcpSocketOwner(const Poco::Net::SocketAddress& local,
                                             const Poco::Net::SocketAddress& remote) {
    const Endpoint l = endpointOf(local), r = endpointOf(remote);
    if (auto owner = findIn("/proc/net/tcp", l, r)) return owner;
    // An IPv6 socket that carries IPv4 traffic is listed here with a mapped address, so an IPv4
    // pair is looked up in this table as well.
    return findIn("/proc/net/tcp6", l, r);
}

namespace {

// True when the process's open files include the socket.
bool holdsSocket(const std::string& pid, const std::string& wanted) {
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR* dir = ::opendir(fdDir.c_str());
    // A process that has ended, or whose descriptors this account may not read, counts as not
    // holding the socket.
    if (!dir) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[64];
        const std::string link = fdDir + "/" + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        // readlink adds no terminating null, so the comparison uses its length. A target cut off
        // at 63 bytes cannot match, as the wanted text is shorter.
        if (n > 0 &&
            wanted.compare(0, std::string::npos, target, static_cast<std::size_t>(n)) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The parent of every process of the machine, from /proc/<pid>/stat ("pid (name) state ppid").
std::map<long, long> parents() {
    std::map<long, long> parent;
    DIR* dir = ::opendir("/proc");
    if (!dir) return parent;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // The whole name must be a positive number, which skips entries such as "self" and
        // "meminfo".
        if (pid <= 0 || *end != '\0') continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        if (fields >> state >> ppid) parent[pid] = ppid;
    }
    ::closedir(dir);
    return parent;
}

}  // namespace

bool socketOfThisProcessTree(unsigned long inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    if (holdsSocket("self", wanted)) return true;
    // The service's children (workers, outside tools, batch commands) and theirs.
    const auto parent = parents();
    const long self = static_cast<long>(::getpid());
    for (const auto& [pid, ppid] : parent) {
        long up = ppid;
        // Climbs from parent to parent until it meets this process, PID 1 or an unknown parent
        // (0). The entries were read one after another while processes came and went, so the depth
        // limit ends the walk even if they form a loop.
        for (int depth = 0; up > 1 && up != self && depth < 64; ++depth) {
            const auto it = parent.find(up);
            up = it == parent.end() ? 0 : it->second;
        }
        if (up == self && holdsSocket(std::to_string(pid), wanted)) return true;
    }
    return false;
}

}  // namespace sarnel::util
