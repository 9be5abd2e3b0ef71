/*
 * Decides whether an outgoing connection may be made, by IP address and port. A host or URL is
 * reduced to its addresses, each is brought to its plain form, and one that is loopback,
 * link-local or the machine's own passes only if an allow-list entry matches it; other addresses
 * pass without a look at the list. The list is read and parsed anew when it is needed, so a change
 * takes effect at the next check, while the machine's own addresses are cached for a few seconds.
 */
#include "core/OutboundGuard.h"

#include "core/VAPIException.h"

#include <Poco/Exception.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/HostEntry.h>
#include <Poco/Net/NetException.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/URI.h>
#include <Poco/Util/Application.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

namespace sarnel::core {

namespace {

using Poco::Net::IPAddress;
using Clock = std::chrono::steady_clock;

// The machine's own addresses change seldom; a few seconds of reuse spare a system call per
// connection.
constexpr auto kOwnAddressesLife = std::chrono::seconds(5);

// The prefix may be larger than the address has bits; samePrefix() limits it.
struct AllowEntry {
    IPAddress network;
    unsigned prefix = 0;  // bits compared
    int port = 0;         // 0: any
};

// Guards the three variables below. It is not recursive, so code that holds it must not call
// allowListText(), isOwn() or setOutboundAllowList().
std::mutex g_mutex;
std::optional<std::string> g_processList;  // set in-process, outside a service
std::vector<IPAddress> g_own;
Clock::time_point g_ownRead;

// An IPv4 address mapped into IPv6 is judged as the IPv4 address it stands for.
IPAddress plain(const IPAddress& address) {
    if (address.family() == IPAddress::IPv6 && address.isIPv4Mapped()) {
        const auto* bytes = static_cast<const unsigned char*>(address.addr());
        return IPAddress(bytes + 12, 4);
    }
    return address;
}

bool samePrefix(const IPAddress& a, const IPAddress& b, unsigned bits) {
    if (a.family() != b.family()) return false;
    const auto* x = static_cast<const unsigned char*>(a.addr());
    const auto* y = static_cast<const unsigned char*>(b.addr());
    const unsigned total = a.length() * 8;
    // Keeps the byte index inside the address when an entry gives too long a prefix.
    if (bits > total) bits = total;
    for (unsigned i = 0; i < bits; ++i) {
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (i % 8));
        if ((x[i / 8] & mask) != (y[i / 8] & mask)) return false;
    }
    return true;
}

// Splits an entry into address, prefix and port, and returns nothing when a part does not parse.
// The number of colons tells the forms apart: brackets mark IPv6 with an optional port, a single
// colon outside brackets can only precede a port, and any other text is an address without a port.
std::optional<AllowEntry> parseEntry(std::string text) {
    AllowEntry entry;
    std::string address;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) return std::nullopt;
        address = text.substr(1, close - 1);
        std::string rest = text.substr(close + 1);
        // The prefix stands outside the brackets, so it is joined back to the address:
        // "[fe80::]/10:443" gives "fe80::/10" and leaves ":443" for the port.
        if (!rest.empty() && rest.front() == '/') {
            const auto colon = rest.find(':');
            address += rest.substr(0, colon);
            rest = colon == std::string::npos ? "" : rest.substr(colon);
        }
        if (!rest.empty() &&
            (rest.front() != ':' || !Poco::NumberParser::tryParse(rest.substr(1), entry.port)))
            return std::nullopt;
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const auto colon = text.find(':');
        if (!Poco::NumberParser::tryParse(text.substr(colon + 1), entry.port)) return std::nullopt;
        address = text.substr(0, colon);
    } else {
        address = text;
    }
    const auto slash = address.find('/');
    std::string host = address.substr(0, slash);
    if (!IPAddress::tryParse(host, entry.network)) return std::nullopt;
    entry.network = plain(entry.network);
    // Without a "/n" all bits count, so the entry names a single address.
    entry.prefix = entry.network.length() * 8;
    if (slash != std::string::npos) {
        unsigned bits = 0;
        if (!Poco::NumberParser::tryParseUnsigned(address.substr(slash + 1), bits))
            return std::nullopt;
        entry.prefix = bits;
    }
    return entry;
}

std::string allowListText() {
    {
        // The lock ends with this block, so the settings are read without holding it. A list set
        // in-process takes precedence over the setting.
        std::lock_guard lock(g_mutex);
        if (g_processList) return *g_processList;
    }
    try {
        return Poco::Util::Application::instance().config().getString("OutboundAllowed", "");
    } catch (const Poco::Exception&) {
        return {};  // no running service: nothing is listed
    }
}

bool listed(const IPAddress& address, int port) {
    Poco::StringTokenizer entries(
        allowListText(), ";",
        Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const auto& text : entries) {
        // An entry that does not parse matches nothing and does not affect the others.
        const auto entry = parseEntry(text);
        if (entry && (entry->port == 0 || entry->port == port) &&
            samePrefix(address, entry->network, entry->prefix))
            return true;
    }
    return false;
}

std::vector<IPAddress> readOwnAddresses() {
    std::vector<IPAddress> own;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return own;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address is listed with a null pointer.
        if (!i->ifa_addr) continue;
        if (i->ifa_addr->sa_family == AF_INET)
            own.emplace_back(&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr,
                             sizeof(in_addr));
        else if (i->ifa_addr->sa_family == AF_INET6)
            own.emplace_back(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr,
                             sizeof(in6_addr));
    }
    ::freeifaddrs(list);
    return own;
}

bool isOwn(const IPAddress& address) {
    // Held during the refresh too, so that threads arriving together do not each read the
    // interfaces.
    std::lock_guard lock(g_mutex);
    const auto now = Clock::now();
    // An empty list is read again at once, so a failed read is not kept for the whole cache time.
    if (g_own.empty() || now - g_ownRead > kOwnAddressesLife) {
        g_own = readOwnAddresses();
        g_ownRead = now;
    }
    for (const auto& own : g_own)
        if (own.family() == address.family() && own == address) return true;
    return false;
}

// Expects an address that has been through plain(); the IPv4 byte tests would not see one mapped
// into IPv6. The test for own addresses comes last because it takes the lock and may read the
// interfaces.
bool sensitive(const IPAddress& address) {
    if (address.isLoopback() || address.isWildcard()) return true;
    const auto* bytes = static_cast<const unsigned char*>(address.addr());
    if (address.family() == IPAddress::IPv4) {
        // 0.0.0.0/8 reaches the machine itself on Linux; 169.254.0.0/16 is link-local.
        if (bytes[0] == 0 || (bytes[0] == 169 && bytes[1] == 254)) return true;
    } else if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) {
        return true;  // fe80::/10
    }
    return isOwn(address);
}

[[noreturn]] void refuse(const std::string& host) {
    throw VAPIException(kOutboundRefusedCode,
                        "Address not allowed: [" + host +
                            "] is loopback, link-local or this machine's own address");
}

}  // namespace

bool outboundAllowed(const IPAddress& address, int port) {
    const IPAddress a = plain(address);
    return !sensitive(a) || listed(a, port);
}

bool outboundAllowed(const sockaddr* address) {
    if (!address) return false;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        // Socket addresses hold the port in network byte order, while the allow-list compares
        // plain numbers.
        return outboundAllowed(IPAddress(&in->sin_addr, sizeof in->sin_addr), ntohs(in->sin_port));
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        return outboundAllowed(IPAddress(&in6->sin6_addr, sizeof in6->sin6_addr),
                               ntohs(in6->sin6_port));
    }
    return false;
}

std::vector<IPAddress> checkedAddresses(const std::string& host, int port) {
    std::string name = host;
    // IPv6 hosts may come in URL form; the parser and the resolver take them without brackets.
    if (name.size() > 1 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    std::vector<IPAddress> addresses;
    IPAddress literal;
    if (IPAddress::tryParse(name, literal)) {
        addresses.push_back(literal);
    } else {
        try {
            const auto entry = Poco::Net::DNS::hostByName(name);
            addresses = entry.addresses();
        } catch (const Poco::Exception&) {
            throw VAPIException(kOutboundRefusedCode, "Cannot resolve [" + host + "]");
        }
    }
    if (addresses.empty())
        throw VAPIException(kOutboundRefusedCode, "Cannot resolve [" + host + "]");
    // One refused address refuses the whole host, even if its others are allowed, so the result
    // does not depend on which address a connection would use.
    for (const auto& address : addresses)
        if (!outboundAllowed(address, port)) refuse(host);
    return addresses;
}

void checkOutboundUrl(const std::string& address) {
    const auto scheme = address.find("://");
    if (scheme == std::string::npos || scheme == 0) return;
    const std::string name = Poco::toLower(address.substr(0, scheme));
    if (name == "file" || name == "s3" || name == "dektec") return;
    Poco::URI uri;
    try {
        uri = Poco::URI(address);
    } catch (const Poco::Exception&) {
        throw VAPIException(kOutboundRefusedCode, "Invalid address");
    }
    if (uri.getHost().empty()) return;  // a local listener ("udp://@:1234")
    // Without a port in the URL, Poco gives the scheme's usual port, or 0 for a scheme it does not
    // know; with 0, only list entries without a port can match.
    checkedAddresses(uri.getHost(), uri.getPort());
}

void setOutboundAllowList(const std::string& text) {
    std::lock_guard lock(g_mutex);
    g_processList = text;
}

}  // namespace sarnel::core
