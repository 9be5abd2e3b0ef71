// Where credentials come from: the request's credentials text, and the machine's own sources
// (environment, shared credentials file, instance metadata) in that order.
#pragma once

#include "cloud/AwsTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace sarnel::cloud {

class AWSCredentialsProvider {
  public:
    virtual ~AWSCredentialsProvider() = default;
    // Empty credentials when the source has none.
    virtual AwsCredentials GetAWSCredentials() = 0;
};

// "access_key" and "secret_key" of the credentials text (both or neither). A text that is not
// a JSON object throws the JSON library's exception.
class ConfigCredentialsProvider : public AWSCredentialsProvider {
  public:
    explicit ConfigCredentialsProvider(const std::string& credentialsText);
    AwsCredentials GetAWSCredentials() override;

  private:
    std::string m_accessKeyId;
    std::string m_secretKey;
};

// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN.
class EnvironmentCredentialsProvider : public AWSCredentialsProvider {
  public:
    AwsCredentials GetAWSCredentials() override;
};

// The profile AWS_PROFILE ("default") of the shared credentials file (AWS_SHARED_CREDENTIALS_FILE,
// else ~/.aws/credentials), then of the config file (AWS_CONFIG_FILE, else ~/.aws/config).
class ProfileCredentialsProvider : public AWSCredentialsProvider {
  public:
    AwsCredentials GetAWSCredentials() override;
};

// The instance role's credentials from the instance metadata service (IMDSv2), with short
// time-outs; AWS_EC2_METADATA_DISABLED=true turns it off, AWS_EC2_METADATA_SERVICE_ENDPOINT
// names another address. An unreachable service is not asked again for a while.
class InstanceMetadataCredentialsProvider : public AWSCredentialsProvider {
  public:
    AwsCredentials GetAWSCredentials() override;
};

// The first provider that gives credentials wins.
class AWSCredentialsProviderChain : public AWSCredentialsProvider {
  public:
    AwsCredentials GetAWSCredentials() override;

  protected:
    void AddProvider(std::shared_ptr<AWSCredentialsProvider> provider) {
        m_providers.push_back(std::move(provider));
    }

  private:
    std::vector<std::shared_ptr<AWSCredentialsProvider>> m_providers;
};

class DefaultAWSCredentialsProviderChain : public AWSCredentialsProviderChain {
  public:
    DefaultAWSCredentialsProviderChain();
};

// The request's keys first, then the machine's.
class CustomCredentialsProviderChain : public AWSCredentialsProviderChain {
  public:
    explicit CustomCredentialsProviderChain(std::shared_ptr<ConfigCredentialsProvider> config);
};

}  // namespace sarnel::cloud
