#include "MotoServer.h"

#include "ServiceProcess.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace ct {

namespace {

const char* const kShims = "/root/.pyenv/shims";

std::string jsonField(const std::string& text, const std::string& object, const std::string& key) {
    Poco::JSON::Parser parser;
    auto root = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
    return root->getObject(object)->getValue<std::string>(key);
}

}  // namespace

std::string findTool(const std::string& name) {
    // A pyenv shim starts pyenv before the program on every call, seconds on a loaded machine:
    // the program it stands for is asked once and started directly.
    static std::mutex lock;
    static std::map<std::string, std::string> found;
    const std::lock_guard<std::mutex> hold(lock);
    if (auto it = found.find(name); it != found.end()) return it->second;
    std::string result;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (result.empty() && std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            result = dir + "/" + name;
    if (result.empty()) {
        const std::string shim = std::string(kShims) + "/" + name;
        if (::access(shim.c_str(), X_OK) == 0) result = shim;
    }
    const vt::fs::path shimDir = vt::fs::path(result).parent_path();
    if (!result.empty() && shimDir.filename() == "shims") {
        const vt::fs::path pyenv = shimDir.parent_path() / "libexec" / "pyenv";
        if (::access(pyenv.c_str(), X_OK) == 0) {
            auto which = vt::run(
                "env PYENV_ROOT=" + vt::shellQuote(shimDir.parent_path().string()) + " " +
                vt::shellQuote(pyenv.string()) + " which " + vt::shellQuote(name) + " 2>/dev/null");
            std::string real = which.output.substr(0, which.output.find('\n'));
            if (which.exit_code == 0 && !real.empty() && ::access(real.c_str(), X_OK) == 0)
                result = real;
        }
    }
    found.emplace(name, result);
    return result;
}

MotoServer::MotoServer()
    : m_dir("moto"), m_port(vt::freeServerPort()), m_logFile(m_dir / "moto.log") {
    std::string program = findTool("moto_server");
    std::vector<std::string> args = {"-H", "127.0.0.1", "-p", std::to_string(m_port)};
    if (program.empty()) {
        if (vt::run("python3 -c 'import moto.server'").exit_code != 0)
            throw std::runtime_error("moto_server is not installed (neither on PATH, in " +
                                     std::string(kShims) +
                                     " nor as python3 -m moto.server): the S3 tests need it");
        program = "python3";
        args.insert(args.begin(), {"-m", "moto.server"});
    }
    if (findTool("aws").empty())
        throw std::runtime_error("the aws command line is not installed: the S3 tests need it");
    // The shims need pyenv's folders on PATH.
    const std::string pathValue =
        std::string(kShims) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    m_process = std::make_unique<vt::ChildProcess>(
        program, args, vt::ChildProcess::Environment{{"PATH", pathValue}}, m_logFile);
    for (int i = 0; i < 300; ++i) {
        if (st::portOpen(m_port)) return;
        if (!m_process->running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("moto_server did not come up: " + log());
}

MotoServer::~MotoServer() = default;

std::string MotoServer::endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::string MotoServer::log() const { return vt::readFile(m_logFile); }

int MotoServer::requestCount(const std::string& text) const {
    std::istringstream in(log());
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos && line.find(" HTTP/1.1\"") != std::string::npos)
            ++n;
    return n;
}

vt::CommandResult MotoServer::aws(const std::string& args, const AwsKeys& keys,
                                  const std::string& sessionToken) const {
    std::string command =
        "env PATH=" + vt::shellQuote(std::string(kShims) + ":" + std::getenv("PATH")) +
        " AWS_ACCESS_KEY_ID=" + vt::shellQuote(keys.accessKeyId) +
        " AWS_SECRET_ACCESS_KEY=" + vt::shellQuote(keys.secretKey) +
        " AWS_DEFAULT_REGION=us-east-1 AWS_EC2_METADATA_DISABLED=true";
    if (!sessionToken.empty()) command += " AWS_SESSION_TOKEN=" + vt::shellQuote(sessionToken);
    command += " " + vt::shellQuote(findTool("aws")) + " --endpoint-url " + endpoint() + " " + args;
    return vt::run(command);
}

void MotoServer::makeBucket(const std::string& bucket) const {
    auto r = aws("s3api create-bucket --bucket " + bucket);
    if (r.exit_code != 0) throw std::runtime_error("create-bucket failed: " + r.output);
}

void MotoServer::enforceAuth() {
    auto step = [&](const std::string& args) {
        auto r = aws(args);
        if (r.exit_code != 0) throw std::runtime_error("aws " + args + " failed: " + r.output);
        return r.output;
    };
    // Each aws start takes seconds: the steps that do not wait for another run together.
    auto both = [&](const std::string& a, const std::string& b) {
        auto first = std::async(std::launch::async, step, a);
        std::string second = step(b);
        return std::make_pair(first.get(), second);
    };
    auto user = std::async(std::launch::async, step, std::string("iam create-user --user-name qc"));
    const auto [policy, role] = both(
        "iam create-policy --policy-name all --policy-document "
        "'{\"Version\":\"2012-10-17\",\"Statement\":[{\"Effect\":\"Allow\",\"Action\":\"*\","
        "\"Resource\":\"*\"}]}'",
        "iam create-role --role-name reader --assume-role-policy-document "
        "'{\"Version\":\"2012-10-17\",\"Statement\":[{\"Effect\":\"Allow\",\"Principal\":"
        "{\"AWS\":\"*\"},\"Action\":\"sts:AssumeRole\"}]}'");
    user.get();
    const std::string policyArn = jsonField(policy, "Policy", "Arn");
    m_roleArn = jsonField(role, "Role", "Arn");
    auto key =
        std::async(std::launch::async, step, std::string("iam create-access-key --user-name qc"));
    both("iam attach-user-policy --user-name qc --policy-arn " + policyArn,
         "iam attach-role-policy --role-name reader --policy-arn " + policyArn);
    const std::string keyText = key.get();
    m_user = {jsonField(keyText, "AccessKey", "AccessKeyId"),
              jsonField(keyText, "AccessKey", "SecretAccessKey")};

    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(m_port));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/moto-api/reset-auth",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentType("text/plain");
    request.setContentLength(1);
    session.sendRequest(request) << "0";
    Poco::Net::HTTPResponse response;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
        throw std::runtime_error("reset-auth failed: " + body);
}

std::string credentialsText(const MotoServer& moto, const AwsKeys& keys, const std::string& more) {
    Poco::JSON::Object o;
    o.set("access_key", keys.accessKeyId);
    o.set("secret_key", keys.secretKey);
    o.set("s3_endpoint", moto.endpoint());
    o.set("sts_endpoint", moto.endpoint());
    std::ostringstream out;
    o.stringify(out);
    std::string text = out.str();
    if (!more.empty()) text = text.substr(0, text.size() - 1) + "," + more + "}";
    return text;
}

}  // namespace ct
