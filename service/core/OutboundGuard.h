// Where a client may make the service connect. Addresses, S3 and STS endpoints come from
// requests; left alone they would let any client reach the service's own port, loopback-only
// services of the machine and the cloud metadata address. Loopback, link-local, unspecified
// and the machine's own addresses are refused unless the setting "OutboundAllowed" lists them
// (";"-separated: an address or network "a.b.c.d/n", "[v6]/n", each optionally ":port").
// The check is made on the address actually connected, after the name was resolved.
#pragma once

#include <Poco/Net/IPAddress.h>

#include <string>
#include <vector>

struct sockaddr;

namespace sarnel::core {

// The code of the error reply when an address is refused.
constexpr int kOutboundRefusedCode = 13;

// True when a connection to the address and port may be made.
bool outboundAllowed(const Poco::Net::IPAddress& address, int port);
// The same for a socket address (IPv4 or IPv6; other families are refused).
bool outboundAllowed(const sockaddr* address);

// Resolves the host; every address it gives must be allowed. Throws VAPIException
// (kOutboundRefusedCode) naming the host when one is not, or when the name does not resolve.
std::vector<Poco::Net::IPAddress> checkedAddresses(const std::string& host, int port);
// For addresses that another program opens ("scheme://[user@]host[:port]/..."): checks the
// host as checkedAddresses does. Paths, s3:// names and addresses without a host pass.
void checkOutboundUrl(const std::string& address);

// The allow-list outside a running service (programs that test the cloud client in-process);
// a running service reads "OutboundAllowed" from its settings.
void setOutboundAllowList(const std::string& text);

}  // namespace sarnel::core
