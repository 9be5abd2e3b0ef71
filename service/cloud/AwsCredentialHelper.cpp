/*
 * Obtains the AWS credentials for one transfer, whose URL, direction and credentials text come
 * from a request. A lookup tries a process-wide cache first; on a miss it either asks a
 * credentials provider directly or signs an AssumeRole call to STS with that provider's keys and
 * reads temporary ones from the XML reply. The provider falls back on the machine's own
 * credentials only when the endpoints involved are the standard ones or are named in the service's
 * configuration. Usable results are cached for less time than the role session lasts.
 */
#include "cloud/AwsCredentialHelper.h"

#include "cloud/AwsCustomLogger.h"
#include "cloud/AwsError.h"
#include "cloud/CloudLog.h"
#include "cloud/HttpTransport.h"
#include "cloud/S3Location.h"
#include "cloud/SigV4.h"
#include "cloud/XmlReply.h"
#include "core/Request.h"

#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/String.h>
#include <Poco/UTF8String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/UniqueExpireCache.h>
#include <Poco/Util/Application.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace sarnel::cloud {

namespace {

constexpr const char* kTag = "AwsCredentialHelper.cpp";
constexpr const char* kSessionName = "Trelmo";
constexpr long kRoleLifeMs = 3240000;  // 54 minutes: within STS's default hour
// Ten seconds, after which the provider is asked again.
constexpr long kStaticLifeMs = 10000;  // keys of the chain
constexpr int kDefaultSessionSeconds = 900;

// Template for reading: listing is granted on the bucket, fetching on the single object. The names
// in braces are replaced before use.
const char* const kReadPolicy =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:ListBucket",)"
    R"("Resource":"arn:aws:s3:::{BUCKET_REPLACE_STRING}"},{"Effect":"Allow","Action":)"
    R"(["kms:Decrypt","kms:GenerateDataKey","s3:ListBucket","s3:GetObject"],)"
    R"("Resource":"arn:aws:s3:::{BUCKET_AND_KEY}"}]})";
const char* const kWritePolicy =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":["kms:Decrypt",)"
    R"("kms:GenerateDataKey","s3:AbortMultipartUpload","s3:ListMultipartUploadParts",)"
    R"("s3:PutObject"],"Resource":"arn:aws:s3:::{BUCKET_AND_KEY}"}]})";

// The cache requires getExpiration of its values. The expiration is kept apart from the expiry
// inside the credentials, since an entry lapses before its session does.
struct CachedCredentials {
    AwsCredentials credentials;
    Poco::Timestamp expiration;  // of the cache entry
    const Poco::Timestamp& getExpiration() const { return expiration; }
};

using CredentialsCache = Poco::UniqueExpireCache<std::string, CachedCredentials>;

CredentialsCache& credentialsCache() {
    // Built on first use and shared by the helpers of the process, so later requests with the same
    // key find the entry.
    static CredentialsCache cache;
    return cache;
}

// Throws on malformed JSON, and also on valid JSON whose top level is not an object.
Poco::JSON::Object::Ptr parseText(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

// A missing key, a null value and a value that does not convert to text all come back as an empty
// string.
std::string textOf(const Poco::JSON::Object::Ptr& body, const std::string& key) {
    if (!body || !body->has(key)) return {};
    try {
        const Poco::Dynamic::Var value = body->get(key);
        if (value.isEmpty()) return {};
        return value.convert<std::string>();
    } catch (const Poco::Exception&) {
        return {};
    }
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text does not loop forever.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The leading ampersand means a field can only follow another one, which is why the form starts
// with a plain Action.
std::string formField(const std::string& name, const std::string& value) {
    return "&" + name + "=" + uriEncode(value, true);
}

// An empty region passes, because all_of holds for an empty range; the caller treats that case
// itself.
bool validRegion(const std::string& region) {
    return region.size() <= 64 && std::all_of(region.begin(), region.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
           });
}

// Brings differently written endpoints to one form for comparison: HOST/ with spaces around it
// becomes host behind the https scheme. An explicit http scheme is kept and so stays different.
std::string normalEndpoint(std::string endpoint) {
    endpoint = Poco::toLower(Poco::trim(endpoint));
    if (endpoint.find("://") == std::string::npos) endpoint = "https://" + endpoint;
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    return endpoint;
}

bool namedForMachineCredentials(const std::string& endpoint) {
    std::string list;
    try {
        list =
            Poco::Util::Application::instance().config().getString("CloudCredentialEndpoints", "");
    } catch (const Poco::Exception&) {
        return false;  // outside a service nothing is named
    }
    Poco::StringTokenizer names(
        list, ";", Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    const std::string wanted = normalEndpoint(endpoint);
    // Whole normalised endpoints are compared, so a port or path in the list must match as well.
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return normalEndpoint(name) == wanted; });
}

}  // namespace

std::string defaultSessionPolicy(int direction, const std::string& url) {
    const S3Location where = splitS3Url(url);
    // Escaping keeps a quote or backslash in a name from ending the JSON string it is inserted
    // into.
    const std::string bucket = Poco::UTF8::escape(where.bucket);
    const std::string bucketAndKey =
        Poco::UTF8::escape(where.bucket + "/" + withoutLeadingSlash(where.key));
    // Any direction other than Destination gets the read policy. For bucket b and key a/f the
    // object resource ends in b/a/f.
    std::string policy = direction == AwsCredentialHelper::Destination ? kWritePolicy : kReadPolicy;
    replaceAll(policy, "{BUCKET_REPLACE_STRING}", bucket);
    replaceAll(policy, "{BUCKET_AND_KEY}", bucketAndKey);
    return policy;
}

std::string endpointOf(const ClientConfiguration& config) {
    // An override wins over the region. Its trailing slashes are dropped because the caller
    // appends its own.
    if (!config.endpointOverride.empty()) {
        std::string e = config.endpointOverride;
        if (e.find("://") == std::string::npos) e = "https://" + e;
        while (!e.empty() && e.back() == '/') e.pop_back();
        return e;
    }
    // us-east-1 answers on the global name, as the SDK's legacy mode does.
    if (config.region == "us-east-1") return "https://" + config.service + ".amazonaws.com";
    return "https://" + config.service + "." + config.region + ".amazonaws.com";
}

std::unique_ptr<AwsCredentialHelper> AwsCredentialHelper::create(const core::Request& request,
                                                                 int direction) {
    const auto& body = request.json();
    if (!body) throw Poco::NullPointerException("The request carries no JSON body");
    const bool destination = direction == Destination;
    const std::string text = textOf(body, destination ? "dst_extra_creds" : "extra_creds");
    std::string url = destination ? request.dstRepositoryRoot() : request.repositoryRoot();
    // Puts a separator between root and file name only where the root lacks one; an empty root
    // adds none. Root bucket/dir with file x\y ends as bucket/dir/x/y.
    if (!url.empty() && url.back() != '/') url += '/';
    url += destination ? request.dstFilename() : request.filename();
    std::replace(url.begin(), url.end(), '\\', '/');
    return std::make_unique<AwsCredentialHelper>(url, direction, text);
}

// Members initialise in declaration order, so the header must keep m_credentialsText ahead of
// m_config, and m_config ahead of m_chain.
AwsCredentialHelper::AwsCredentialHelper(std::string url, int direction,
                                         std::string credentialsText)
    : m_url(std::move(url)),
      m_direction(direction),
      m_credentialsText(std::move(credentialsText)),
      m_config(std::make_shared<ConfigCredentialsProvider>(m_credentialsText)),
      m_chain(std::make_shared<CustomCredentialsProviderChain>(m_config)) {}

ClientConfiguration AwsCredentialHelper::clientConfiguration(int service) const {
    ClientConfiguration config;
    config.service = service == STS ? "sts" : "s3";
    config.region = "us-east-1";
    if (m_credentialsText.empty()) return config;
    auto object = parseText(m_credentialsText);
    // Each service has its own keys, such as s3_region and sts_endpoint; an absent or empty region
    // keeps the default.
    const std::string region = config.service + "_region";
    const std::string endpoint = config.service + "_endpoint";
    if (object->has(region)) {
        const std::string value = textOf(object, region);
        // The region becomes part of a host name: nothing but its own characters.
        if (!value.empty() && !validRegion(value))
            throw Poco::InvalidArgumentException("Invalid region [" + value + "]");
        if (!value.empty()) config.region = value;
    }
    if (object->has(endpoint)) config.endpointOverride = textOf(object, endpoint);
    return config;
}

// The direction is part of the key because the default session policy depends on it. The
// credentials text goes in as a hash, which separates requests with different credentials without
// holding their secrets in the key.
std::string AwsCredentialHelper::cacheKey() const {
    return std::string("s3_") + (m_direction == Destination ? "up" : "down") + "_" + m_url + "_" +
           sha256Hex(m_credentialsText);
}

AwsCredentials AwsCredentialHelper::credentials() {
    const std::string key = cacheKey();
    if (auto cached = credentialsCache().get(key)) return cached->credentials;
    // assumeRole replaces this value for direct keys and for a requested session length, so the
    // entry can be built only after the call.
    long lifeMs = kRoleLifeMs;
    AwsCredentials fresh = assumeRole(lifeMs);
    if (!fresh.empty() && !fresh.expired()) {
        // Timestamps count microseconds: 3240000 ms becomes 3240000000, beyond 32 bits, hence the
        // cast before the multiplication. Empty or expired credentials are not stored, so the next
        // call tries again.
        CachedCredentials entry{fresh, Poco::Timestamp() + Poco::Timespan::TimeDiff(lifeMs) * 1000};
        credentialsCache().add(key, entry);
    }
    return fresh;
}

// Each endpoint that will see the credentials or a signature made with them has to qualify: S3 in
// every case, STS only when a role is assumed. A service without an override passes.
bool AwsCredentialHelper::machineCredentialsAllowed(bool withSts) const {
    for (int service : {S3, STS}) {
        if (service == STS && !withSts) continue;
        const ClientConfiguration config = clientConfiguration(service);
        if (!config.endpointOverride.empty() && !namedForMachineCredentials(endpointOf(config)))
            return false;
    }
    return true;
}

// The returned reference belongs to this helper and must not outlive it.
AWSCredentialsProvider& AwsCredentialHelper::provider(bool withSts) {
    if (machineCredentialsAllowed(withSts)) return *m_chain;
    CLOUD_LOG(debug, kTag,
              "The request names its own endpoint: the machine's credentials are not used.");
    return *m_config;
}

AwsCredentials AwsCredentialHelper::assumeRole(long& lifeMs) {
    if (m_credentialsText.empty()) return {};
    auto object = parseText(m_credentialsText);
    const std::string roleArn =
        object->has("role_arn") ? object->getValue<std::string>("role_arn") : "";
    if (roleArn.empty()) {
        CLOUD_LOG(trace, kTag,
                  "Not using temporary credentials, using account access key directly.");
        // Without a role STS is not contacted, so only the S3 endpoint decides which provider is
        // used.
        lifeMs = kStaticLifeMs;
        return provider(false).GetAWSCredentials();
    }

    CLOUD_LOG(debug, kTag, "Using temporary credentials by assuming role ARN:[" + roleArn + "].");
    std::string form = "Action=AssumeRole" + formField("RoleArn", roleArn) +
                       formField("RoleSessionName", kSessionName);
    std::optional<Poco::Timestamp> expiry;
    if (object->has("session_duration")) {
        // Stays in force when the value does not convert to a number.
        int seconds = kDefaultSessionSeconds;
        try {
            seconds = object->get("session_duration").convert<int>();
        } catch (const Poco::Exception&) {}
        form += formField("DurationSeconds", std::to_string(seconds));
        // The entry lasts nine tenths of the session: 900 s gives 810000 ms, or 13.5 minutes, so
        // cached keys still have time left when handed out. Without a requested duration the 54
        // minutes set by the caller apply.
        lifeMs = static_cast<long>(std::floor(seconds * 0.9 * 1000));
        expiry = Poco::Timestamp() + Poco::Timespan(seconds, 0);
    }
    if (object->has("external_id"))
        form += formField("ExternalId", object->getValue<std::string>("external_id"));
    const bool policyArns = object->has("policies_arns");
    const bool inlinePolicy = object->has("inline_policy");
    if (policyArns) {
        auto arns = object->getArray("policies_arns");
        if (!arns) throw Poco::NullPointerException("policies_arns is not an array");
        // STS numbers list members from 1, so index 0 becomes PolicyArns.member.1.arn.
        for (unsigned i = 0; i < arns->size(); ++i)
            form += formField("PolicyArns.member." + std::to_string(i + 1) + ".arn",
                              arns->getElement<std::string>(i));
    }
    if (inlinePolicy) form += formField("Policy", object->getValue<std::string>("inline_policy"));
    // The default policy is opt-in and gives way to either kind of policy in the request; ARNs and
    // an inline policy may go out together.
    if (!policyArns && !inlinePolicy && object->optValue<bool>("attach_default_policy", false))
        form += formField("Policy", defaultSessionPolicy(m_direction, m_url));
    form += "&Version=2011-06-15";

    const ClientConfiguration config = clientConfiguration(STS);
    HttpCall call;
    call.method = "POST";
    call.url = endpointOf(config) + "/";
    call.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
    call.body = form;
    call.service = "sts";
    // The region is signed into the request, so it must come from the same configuration as the
    // host.
    call.region = config.region;
    // The role's credentials go to the S3 endpoint afterwards: both must be trusted.
    call.credentials = provider(true).GetAWSCredentials();
    call.connectTimeoutMs = config.connectTimeoutMs;
    call.stallTimeoutMs = config.stallTimeoutMs;
    const HttpResult reply = performHttp(call);

    AwsCredentials result;
    result.expiry = expiry;
    // The body is parsed only after a successful reply; a failed one leaves doc null and takes the
    // error path below. The nodes belong to doc, which must stay alive while found is read.
    auto doc = reply.ok() ? xml::parse(reply.body) : Poco::AutoPtr<Poco::XML::Document>();
    auto* found = doc ? xml::find(doc, "Credentials") : nullptr;
    if (!found) {
        CLOUD_LOG(error, kTag,
                  "Error getting temporary credentials: [" + awsErrorText(reply) + "].");
        // No keys are set here, so the caller has to check for empty credentials; no exception
        // reports the refusal.
        return result;
    }
    result.accessKeyId = xml::childText(found, "AccessKeyId");
    result.secretKey = xml::childText(found, "SecretAccessKey");
    result.sessionToken = xml::childText(found, "SessionToken");
    CLOUD_LOG(debug, kTag, "Temporary credentials retrieved for: [" + m_url + "]");
    return result;
}

}  // namespace sarnel::cloud
