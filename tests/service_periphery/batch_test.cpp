// The batch queue through the real service: order, status text, refusals, the peers it
// answers, enciphered command lines and a bounded shut-down.
#include "PeripheryService.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>

namespace {

using Command = std::vector<std::string>;

std::string queueBody(const std::string& name, const Command* command) {
    Poco::JSON::Object body;
    body.set("action", "QueueTask");
    body.set("id", "");  // every request names a project, none here
    body.set("name", name);
    if (command) {
        Poco::JSON::Array cmd;
        for (const auto& part : *command) cmd.add(part);
        body.set("cmd", cmd);
    }
    std::ostringstream text;
    body.stringify(text);
    return text.str();
}

class BatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_inst.setRegistry("BatchShutdownGraceSeconds", "1");
        ASSERT_TRUE(m_service.waitListening()) << m_service.output();
    }
    pt::Reply queue(const std::string& name, const Command& command,
                    const std::string& source = "") {
        return pt::request(m_inst.httpPort(), "POST", "/vapi", queueBody(name, &command), source);
    }
    // The stand-in program's command for a job that records its start and end.
    Command job(const std::string& label, int sleepMs, int exitCode) const {
        return {pt::stubProgram().string(), "run",
                record().string(),          label,
                std::to_string(sleepMs),    std::to_string(exitCode)};
    }
    std::filesystem::path record() const { return m_inst.root() / "jobs.txt"; }
    bool recorded(const std::string& line) const {
        for (const auto& l : pt::lines(record()))
            if (l == line) return true;
        return false;
    }
    std::string status(const std::string& source = "") {
        return pt::request(m_inst.httpPort(), "GET", "/batch/status", "", source).body;
    }

    pt::PeripheryInstallation m_inst;
    st::ServiceProcess m_service{m_inst, {"--noupdate"}};
};

const char* const kOk = "{\"result\":0}";

TEST_F(BatchTest, RunsJobsInOrderAndRefusesWhatItCannotRun) {
    EXPECT_EQ(status(), "Currently idle\r\n");
    EXPECT_EQ(queue("a", job("a", 1500, 0)).body, kOk);
    EXPECT_EQ(queue("b", job("b", 0, 4)).body, kOk);
    EXPECT_EQ(queue("c", job("c", 0, 0)).body, kOk);
    ASSERT_TRUE(pt::waitFor([&] { return recorded("a start"); }, std::chrono::seconds(10)));
    EXPECT_EQ(status(), "Currently running a\r\nb \r\nc \r\n");

    struct Refusal {
        std::string name;
        const Command* command;
        std::string error;
    };
    const Command good = job("x", 0, 0), empty, emptyProgram{""};
    const Refusal refusals[] = {
        {"a", &good, "{\"error_code\":409,\"error_message\":\"a currently running\"}"},
        {"b", &good, "{\"error_code\":409,\"error_message\":\"b already enqueued\"}"},
        {"e", &empty, "\"error_code\":400"},
        {"e", &emptyProgram, "\"error_code\":400"},
        {"e", nullptr, "\"error_code\":400"},
        {"", &good, "\"error_code\":400"},
    };
    for (const auto& r : refusals) {
        const auto reply =
            pt::request(m_inst.httpPort(), "POST", "/vapi", queueBody(r.name, r.command));
        EXPECT_NE(reply.body.find(r.error), std::string::npos) << r.name << ": " << reply.body;
    }

    // A program that cannot start does not stop the queue.
    EXPECT_EQ(queue("m", {(m_inst.root() / "no-such-program").string()}).body, kOk);
    EXPECT_EQ(queue("g", job("g", 0, 0)).body, kOk);
    ASSERT_TRUE(pt::waitFor([&] { return recorded("g end"); }, std::chrono::seconds(20)));
    EXPECT_EQ(pt::lines(record()),
              (std::vector<std::string>{"a start", "a end", "b start", "b end", "c start", "c end",
                                        "g start", "g end"}));
    EXPECT_TRUE(
        pt::waitFor([&] { return status() == "Currently idle\r\n"; }, std::chrono::seconds(5)));
    const auto log = m_inst.log();
    EXPECT_NE(log.find("b  Batch task breturned 4"), std::string::npos) << log;
    EXPECT_NE(log.find("m  Batch task m could not start: Cannot start"), std::string::npos) << log;
    EXPECT_NE(log.find("g: Done"), std::string::npos);

    // A finished name may be queued again.
    EXPECT_EQ(queue("a", job("a2", 0, 0)).body, kOk);
    EXPECT_TRUE(pt::waitFor([&] { return recorded("a2 end"); }, std::chrono::seconds(10)));
    EXPECT_EQ(pt::request(m_inst.httpPort(), "GET", "/batch").status, 404);
    EXPECT_EQ(pt::request(m_inst.httpPort(), "GET", "/batch/list").status, 404);
}

TEST_F(BatchTest, AnswersThisMachineAndCertifiedPeersOnly) {
    const std::string other = pt::otherLocalAddress();
    if (other.empty()) GTEST_SKIP() << "this machine has no address beside loopback";
    const auto refused = queue("r", job("r", 0, 0), other);
    EXPECT_NE(refused.body.find("\"error_code\":403"), std::string::npos) << refused.body;
    const auto statusReply = pt::request(m_inst.httpPort(), "GET", "/batch/status", "", other);
    EXPECT_EQ(statusReply.status, 403);
    EXPECT_NE(statusReply.body.find("error_message"), std::string::npos) << statusReply.body;
    EXPECT_EQ(queue("l", job("l", 0, 0)).body, kOk) << "loopback still served";
    EXPECT_TRUE(pt::waitFor([&] { return recorded("l end"); }, std::chrono::seconds(10)));
    EXPECT_FALSE(recorded("r start"));

    // From the same address over HTTPS with a certificate the service verified: answered.
    const auto& certs = st::certificates();
    const auto certified = pt::httpsRequest(m_inst.httpsPort(), "/batch/status", other,
                                            certs.clientCert(), certs.clientKey());
    EXPECT_EQ(certified.status, 200);
    EXPECT_EQ(certified.body, "Currently idle\r\n");
}

TEST_F(BatchTest, ShutDownIsBoundedAndLosesNoLogLine) {
    EXPECT_EQ(queue("long", job("long", 60000, 0)).body, kOk);
    EXPECT_EQ(queue("behind", job("behind", 0, 0)).body, kOk);
    ASSERT_TRUE(pt::waitFor([&] { return recorded("long start"); }, std::chrono::seconds(10)));
    // Credentials in a command line reach the log masked and enciphered.
    EXPECT_EQ(queue("copy", {"/bin/true", "https://user:pa55word@host/in.mxf"}).body, kOk);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_service.stop(SIGTERM), 0) << m_service.output();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_FALSE(recorded("long end")) << "stopped after the grace period";
    EXPECT_FALSE(recorded("behind start"));

    const auto log = m_inst.log();
    EXPECT_EQ(log.find("pa55word"), std::string::npos);
    EXPECT_EQ(log.find("QueueTask [copy]"), std::string::npos) << "enciphered, not plain";
    const auto plain = m_inst.decipheredLog();
    EXPECT_NE(plain.find("QueueTask [long] command: " + pt::stubProgram().string() + " run"),
              std::string::npos)
        << plain;
    EXPECT_NE(plain.find("QueueTask [copy] command: /bin/true https://user:******@host/in.mxf"),
              std::string::npos)
        << "queued right before the stop: " << plain;
}

}  // namespace
