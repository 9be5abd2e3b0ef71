// An S3/STS stand-in (moto_server) on a free loopback port for one test program, and the aws
// command line pointed at it. Missing tools fail the test with a message saying so.
#pragma once

#include "ChildProcess.h"
#include "test_support.h"

#include <string>

namespace ct {

struct AwsKeys {
    std::string accessKeyId;
    std::string secretKey;
};

class MotoServer {
  public:
    // Starts the server and waits until it answers; throws std::runtime_error when moto is not
    // installed or does not come up.
    MotoServer();
    ~MotoServer();

    std::string endpoint() const;
    int port() const { return m_port; }
    // Request lines the server logged so far that contain the text (e.g. "\"HEAD /media/").
    int requestCount(const std::string& text) const;
    std::string log() const;
    // Runs the aws command line against the server with the keys (default: any key).
    vt::CommandResult aws(const std::string& args, const AwsKeys& keys = {"testing", "testing"},
                          const std::string& sessionToken = "") const;
    // Makes the bucket with the unsigned set-up keys.
    void makeBucket(const std::string& bucket) const;

    // Signature mode: a user with an allow-all policy and an access key, a role it may assume;
    // afterwards the server checks signatures of object and STS requests.
    void enforceAuth();
    const AwsKeys& userKeys() const { return m_user; }
    const std::string& roleArn() const { return m_roleArn; }

  private:
    vt::TempDir m_dir;
    int m_port = 0;
    vt::fs::path m_logFile;
    std::unique_ptr<vt::ChildProcess> m_process;
    AwsKeys m_user;
    std::string m_roleArn;
};

// A credentials text (JSON) naming the server's endpoints, with more members appended.
std::string credentialsText(const MotoServer& moto, const AwsKeys& keys,
                            const std::string& more = "");

// The program's path: PATH first, then the pyenv shims; empty when absent.
std::string findTool(const std::string& name);

}  // namespace ct
