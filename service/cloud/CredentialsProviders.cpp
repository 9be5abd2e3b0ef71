/*
 * Looks for an access key and secret in one source after another and returns the first complete
 * pair. CustomCredentialsProviderChain asks the request's own keys, then a nested default chain
 * that tries environment variables, profile files and, last because it needs the network, the
 * instance metadata service. A source with nothing to give returns empty credentials, and that
 * moves the chain on. The request's keys are parsed once in the constructor, while the machine's
 * sources are read anew on each lookup.
 */
#include "cloud/CredentialsProviders.h"

#include "cloud/AwsCustomLogger.h"
#include "cloud/HttpTransport.h"

#include <Poco/DateTimeParser.h>
#include <Poco/Environment.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <chrono>
#include <fstream>
#include <mutex>

namespace sarnel::cloud {

namespace {

constexpr const char* kTag = "CredentialsProvider";
constexpr long kMetadataTimeoutMs = 1000;
constexpr auto kMetadataRetryAfter = std::chrono::minutes(5);

std::string env(const char* name) { return Poco::Environment::get(name, ""); }

// key = value pairs of one section of an INI-style file.
bool readProfile(const std::string& file, const std::string& section, AwsCredentials& out) {
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    bool inside = false;
    // Collected apart from out, so a section with only half a key pair leaves the caller's value
    // untouched when the next file is tried.
    AwsCredentials found;
    while (std::getline(in, line)) {
        std::string t = Poco::trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t.front() == '[' && t.back() == ']') {
            inside = Poco::trim(t.substr(1, t.size() - 2)) == section;
            continue;
        }
        if (!inside) continue;
        // Only the first = separates, so a value that itself contains = keeps its tail: the line a
        // = b=c gives b=c.
        const auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = Poco::toLower(Poco::trim(t.substr(0, eq)));
        const std::string value = Poco::trim(t.substr(eq + 1));
        if (key == "aws_access_key_id") found.accessKeyId = value;
        if (key == "aws_secret_access_key") found.secretKey = value;
        if (key == "aws_session_token") found.sessionToken = value;
    }
    if (found.accessKeyId.empty() || found.secretKey.empty()) return false;
    out = found;
    return true;
}

std::string homeFile(const char* variable, const char* name) {
    std::string file = env(variable);
    if (!file.empty()) return file;
    const std::string home = env("HOME");
    return home.empty() ? std::string() : home + "/.aws/" + name;
}

}  // namespace

ConfigCredentialsProvider::ConfigCredentialsProvider(const std::string& credentialsText) {
    if (credentialsText.empty()) return;
    Poco::JSON::Parser parser;
    auto object = parser.parse(credentialsText).extract<Poco::JSON::Object::Ptr>();
    // A text with only one of the two leaves both members empty, so the chain goes on to its next
    // source instead of signing with half a pair.
    if (object->has("access_key") && object->has("secret_key")) {
        m_accessKeyId = object->getValue<std::string>("access_key");
        m_secretKey = object->getValue<std::string>("secret_key");
    }
}

AwsCredentials ConfigCredentialsProvider::GetAWSCredentials() {
    AwsCredentials c;
    c.accessKeyId = m_accessKeyId;
    c.secretKey = m_secretKey;
    return c;
}

AwsCredentials EnvironmentCredentialsProvider::GetAWSCredentials() {
    AwsCredentials c;
    c.accessKeyId = env("AWS_ACCESS_KEY_ID");
    c.secretKey = env("AWS_SECRET_ACCESS_KEY");
    // Checked before the session token is read, because a token cannot sign without its key pair.
    if (c.accessKeyId.empty() || c.secretKey.empty()) return {};
    c.sessionToken = env("AWS_SESSION_TOKEN");
    return c;
}

AwsCredentials ProfileCredentialsProvider::GetAWSCredentials() {
    std::string profile = env("AWS_PROFILE");
    if (profile.empty()) profile = "default";
    AwsCredentials c;
    const std::string credentialsFile = homeFile("AWS_SHARED_CREDENTIALS_FILE", "credentials");
    if (!credentialsFile.empty() && readProfile(credentialsFile, profile, c)) return c;
    const std::string configFile = homeFile("AWS_CONFIG_FILE", "config");
    // The two files name their sections differently: AWS_PROFILE=build means [build] in the
    // credentials file but [profile build] in the config file, while default has no prefix in
    // either.
    const std::string section = profile == "default" ? profile : "profile " + profile;
    if (!configFile.empty() && readProfile(configFile, section, c)) return c;
    return {};
}

AwsCredentials InstanceMetadataCredentialsProvider::GetAWSCredentials() {
    if (Poco::icompare(env("AWS_EC2_METADATA_DISABLED"), "true") == 0) return {};
    // Shared by all instances of this provider, so one failed probe spares later lookups in the
    // process the time-out until five minutes have passed.
    static std::mutex mutex;
    static std::chrono::steady_clock::time_point unreachableUntil;
    {
        // The lock covers only the time check and not the requests, so slow probes do not queue
        // behind each other; threads arriving together may each send one.
        std::lock_guard<std::mutex> lock(mutex);
        if (std::chrono::steady_clock::now() < unreachableUntil) return {};
    }
    std::string endpoint = env("AWS_EC2_METADATA_SERVICE_ENDPOINT");
    if (endpoint.empty()) endpoint = "http://169.254.169.254";
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();

    auto call = [&](const std::string& method, const std::string& path,
                    std::vector<std::pair<std::string, std::string>> headers) {
        HttpCall c;
        c.anyAddress = true;  // the metadata service is link-local by design
        c.method = method;
        c.url = endpoint + path;
        c.headers = std::move(headers);
        c.connectTimeoutMs = kMetadataTimeoutMs;
        c.totalTimeoutMs = 2 * kMetadataTimeoutMs;
        if (method == "PUT") c.body.clear();
        return performHttp(c);
    };
    auto tokenReply =
        call("PUT", "/latest/api/token", {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}});
    // Only a missing answer to this first call starts the back-off; an HTTP error status shows
    // that the service is there.
    if (tokenReply.status == 0) {
        std::lock_guard<std::mutex> lock(mutex);
        unreachableUntil = std::chrono::steady_clock::now() + kMetadataRetryAfter;
        awsLog(LogLevel::Debug, kTag, "Instance metadata service not reachable");
        return {};
    }
    std::vector<std::pair<std::string, std::string>> auth;
    // A refused token request does not end the lookup: the next calls go out without the token
    // header, which a service that still accepts plain requests will answer.
    if (tokenReply.ok()) auth.emplace_back("X-aws-ec2-metadata-token", tokenReply.body);
    const std::string base = "/latest/meta-data/iam/security-credentials/";
    auto roles = call("GET", base, auth);
    if (!roles.ok()) return {};
    // The listing has one role name per line and the first is taken; without a line break find
    // gives npos and substr returns the whole body.
    std::string role = Poco::trim(roles.body.substr(0, roles.body.find('\n')));
    if (role.empty()) return {};
    auto reply = call("GET", base + role, auth);
    if (!reply.ok()) return {};
    try {
        Poco::JSON::Parser parser;
        auto object = parser.parse(reply.body).extract<Poco::JSON::Object::Ptr>();
        AwsCredentials c;
        c.accessKeyId = object->optValue<std::string>("AccessKeyId", "");
        c.secretKey = object->optValue<std::string>("SecretAccessKey", "");
        c.sessionToken = object->optValue<std::string>("Token", "");
        const std::string expiration = object->optValue<std::string>("Expiration", "");
        // Receives the text's offset from UTC in seconds; subtracting it below gives UTC, so 12:00
        // at +02:00 has tz 7200 and becomes 10:00.
        int tz = 0;
        Poco::DateTime when;
        if (!expiration.empty() && Poco::DateTimeParser::tryParse(
                                       Poco::DateTimeFormat::ISO8601_FORMAT, expiration, when, tz))
            c.expiry = when.timestamp() - Poco::Timespan(tz, 0);
        return c;
    } catch (const Poco::Exception&) {
        awsLog(LogLevel::Warn, kTag, "Unreadable instance role credentials");
        return {};
    }
}

AwsCredentials AWSCredentialsProviderChain::GetAWSCredentials() {
    for (const auto& provider : m_providers) {
        AwsCredentials c = provider->GetAWSCredentials();
        // The metadata source passes on whatever fields its reply had, so both halves are checked
        // here.
        if (!c.accessKeyId.empty() && !c.secretKey.empty()) return c;
    }
    awsLog(LogLevel::Info, kTag, "No credentials found in the provider chain");
    return {};
}

DefaultAWSCredentialsProviderChain::DefaultAWSCredentialsProviderChain() {
    AddProvider(std::make_shared<EnvironmentCredentialsProvider>());
    AddProvider(std::make_shared<ProfileCredentialsProvider>());
    AddProvider(std::make_shared<InstanceMetadataCredentialsProvider>());
}

CustomCredentialsProviderChain::CustomCredentialsProviderChain(
    std::shared_ptr<ConfigCredentialsProvider> config) {
    AddProvider(std::move(config));
    // The default chain counts as one provider here, so a lookup that finds nothing writes the
    // Info line twice, once from each chain.
    AddProvider(std::make_shared<DefaultAWSCredentialsProviderChain>());
}

}  // namespace sarnel::cloud
