// What one side (source or destination) of one request needs to reach S3: its full S3 address,
// its credentials text, the client settings and the credentials to sign with (static keys, or
// temporary ones from an assumed role), cached per process.
#pragma once

#include "cloud/AwsTypes.h"
#include "cloud/CredentialsProviders.h"

#include <memory>
#include <string>

namespace sarnel::core {
class Request;
}

namespace sarnel::cloud {

class AwsCredentialHelper {
  public:
    enum Direction : int { Source = 0, Destination = 1 };
    enum Service : int { S3 = 0, STS = 1 };

    // From the request's repository root and file name of the side and its credentials text
    // ("extra_creds" or "dst_extra_creds"). A request without a JSON body throws
    // Poco::NullPointerException; a credentials text that is no JSON object throws the JSON
    // library's exception.
    static std::unique_ptr<AwsCredentialHelper> create(const core::Request& request, int direction);
    AwsCredentialHelper(std::string url, int direction, std::string credentialsText);

    std::string url() const { return m_url; }
    int direction() const { return m_direction; }
    // Region "us-east-1" unless the text names "<service>_region"; "<service>_endpoint" replaces
    // the endpoint (an empty text too).
    ClientConfiguration clientConfiguration(int service) const;
    // Cached credentials, else assumeRole; empty when there is no credentials text.
    AwsCredentials credentials();
    // Side, address and a SHA-256 of the credentials text (never the text itself).
    std::string cacheKey() const;
    // Fresh credentials: a role through STS when the text names one, else the provider chain's
    // keys. lifeMs is how long they may be cached.
    AwsCredentials assumeRole(long& lifeMs);
    // The machine's own credentials (environment, files, role) sign only for the provider's
    // default endpoints and those the setting "CloudCredentialEndpoints" names; a request that
    // names another endpoint signs with its own keys or none.
    bool machineCredentialsAllowed(bool withSts) const;

  private:
    AWSCredentialsProvider& provider(bool withSts);

    std::string m_url;
    int m_direction;
    std::string m_credentialsText;
    std::shared_ptr<ConfigCredentialsProvider> m_config;
    std::shared_ptr<CustomCredentialsProviderChain> m_chain;
};

// The built-in session policy of a side for an S3 address: read access for the source, write
// access for the destination, naming the address's bucket and key.
std::string defaultSessionPolicy(int direction, const std::string& url);
// The endpoint of a service for a configuration: its override (with "https://" when it names
// no scheme), else the provider's address for the region.
std::string endpointOf(const ClientConfiguration& config);

}  // namespace sarnel::cloud
