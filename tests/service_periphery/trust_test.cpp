// Who may make the real service run programs, what reaches its log and what it leaves readable:
// requests from another local account (curl under runuser), from web pages (an Origin header)
// and with hostile text, sent over HTTP on loopback.
#include "PeripheryService.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const char* const kAllowedOrigin = "http://app.example";
const char* const kForeignOrigin = "http://evil.example";

// The console records each run of a task; the hang file keeps "updateTemplates" running.
const char* const kConsole = R"php(<?php
file_put_contents(__DIR__ . '/runs.txt', end($argv) . "\n", FILE_APPEND);
if (file_exists(__DIR__ . '/hang')) { sleep(120); }
)php";

std::string queueBody(const std::string& name, const std::vector<std::string>& command) {
    Poco::JSON::Object body;
    body.set("action", "QueueTask");
    body.set("id", "");
    body.set("name", name);
    Poco::JSON::Array cmd;
    for (const auto& part : command) cmd.add(part);
    body.set("cmd", cmd);
    std::ostringstream text;
    body.stringify(text);
    return text.str();
}

bool canSwitchUsers() {
    return ::geteuid() == 0 && vt::run("runuser -u nobody -- true").exit_code == 0;
}

bool closedToOthers(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IRWXO) == 0;
}

enum class Sender { Own, Stranger };

struct Sent {
    int status = 0;
    std::string body;
};

// One request by the curl command, as the test's account or as "nobody"; a body makes it a POST.
Sent send(int port, Sender sender, const std::string& path, const std::string& body,
          const std::string& origin) {
    std::string command = "curl -s --compressed --max-time 20 -w '\\n%{http_code}'";
    if (!origin.empty()) command += " -H " + vt::shellQuote("Origin: " + origin);
    if (!body.empty()) command += " --data-binary " + vt::shellQuote(body);
    command += " " + vt::shellQuote("http://127.0.0.1:" + std::to_string(port) + path);
    if (sender == Sender::Stranger) command = "runuser -u nobody -- " + command;
    const auto result = vt::run(command);
    const auto lastLine = result.output.rfind('\n');
    if (lastLine == std::string::npos) return {0, result.output};
    return {std::atoi(result.output.c_str() + lastLine + 1), result.output.substr(0, lastLine)};
}

class TrustTest : public ::testing::Test {
  protected:
    TrustTest() {
        fs::create_directories(web() / "app" / "webroot");
        fs::create_directories(console().parent_path());
        std::ofstream(console()) << kConsole;
    }
    fs::path web() const { return m_inst.root() / "httpd" / "htdocs"; }
    fs::path console() const { return web() / "lib" / "Cake" / "Console" / "cake.php"; }
    std::vector<std::string> consoleRuns() const {
        return pt::lines(console().parent_path() / "runs.txt");
    }
    fs::path record() const { return m_inst.root() / "jobs.txt"; }
    std::vector<std::string> job(const std::string& label) const {
        return {pt::stubProgram().string(), "run", record().string(), label, "0", "0"};
    }
    bool recorded(const std::string& line) const {
        for (const auto& l : pt::lines(record()))
            if (l == line) return true;
        return false;
    }
    // The registry layer without its "ListenAddress" line: the service's own default.
    // Removes the settings the test installation writes, so the service's defaults apply.
    void dropSettings(std::initializer_list<const char*> keys) const {
        const fs::path file = m_inst.root() / "registry" / "TrelmoService.properties";
        std::string kept;
        for (const auto& line : pt::lines(file))
            if (std::none_of(keys.begin(), keys.end(),
                             [&](const char* key) { return line.rfind(key, 0) == 0; }))
                kept += line + "\n";
        std::ofstream(file, std::ios::trunc) << kept;
    }

    pt::PeripheryInstallation m_inst;
};

enum class Expect { Refused, Failed, Served, Answered };

struct HostileCase {
    const char* what;
    Sender sender;
    const char* origin;
    std::string path;
    std::string body;  // empty: a GET
    Expect expect;
};

// A refusal is HTTP 403 with an error document, or a /vapi error document with code 403.
bool refused(const Sent& sent) {
    return (sent.status == 403 && sent.body.find("\"error_message\"") != std::string::npos) ||
           sent.body.find("\"error_code\":403") != std::string::npos;
}

TEST_F(TrustTest, HostileRequestsStartNothingAndLeaveNoScriptInTheLog) {
    m_inst.setRegistry("AllowedOrigins", std::string(kAllowedOrigin) + ", https://other.example");
    st::ServiceProcess service(m_inst, {"--noupdate"});
    ASSERT_TRUE(service.waitListening()) << service.output();
    const bool strangers = canSwitchUsers();

    const std::string restart = R"({"action":"RestartPDFServer","id":""})";
    const std::string progress = R"({"action":"GetProgress","id":"p","program_id":0})";
    const HostileCase cases[] = {
        {"another account queues a command", Sender::Stranger, "", "/vapi",
         queueBody("stranger", job("stranger")), Expect::Refused},
        {"another account starts the update tasks", Sender::Stranger, "", "/update/start", "",
         Expect::Refused},
        {"another account runs the update tasks once", Sender::Stranger, "", "/update/once", "",
         Expect::Refused},
        {"another account reads the batch queue", Sender::Stranger, "", "/batch/status", "",
         Expect::Refused},
        {"another account restarts the PDF generator", Sender::Stranger, "", "/vapi", restart,
         Expect::Refused},
        {"a foreign web page queues a command", Sender::Own, kForeignOrigin, "/vapi",
         queueBody("page", job("page")), Expect::Refused},
        {"a foreign web page runs the update tasks", Sender::Own, kForeignOrigin, "/update/once",
         "", Expect::Refused},
        {"a foreign web page asks for progress", Sender::Own, kForeignOrigin, "/vapi", progress,
         Expect::Refused},
        {"an allowed host on another port", Sender::Own, "http://app.example:8080", "/vapi",
         progress, Expect::Refused},
        {"the update tasks started against noupdate", Sender::Own, "", "/update/start", "",
         Expect::Refused},
        {"an action name carrying PHP", Sender::Own, "", "/vapi",
         R"({"action":"<?php system($_GET['c']); ?>","id":"x"})", Expect::Failed},
        {"a path carrying PHP and a forged log line", Sender::Own, "",
         "/vapi/%3C%3Fphp%20passthru(%22id%22)%3B%20%3F%3E%0AFORGED%20line", "", Expect::Failed},
        {"a file name carrying PHP", Sender::Own, "", "/vapi",
         R"({"action":"GetFileInfo","id":"x","filename":"/nowhere/<?php passthru('id'); ?>"})",
         Expect::Answered},
        {"an action name of 60 kB", Sender::Own, "", "/vapi",
         R"({"id":"x","action":")" + std::string(60000, 'A') + "\"}", Expect::Failed},
        {"the service's account from an allowed page", Sender::Own, kAllowedOrigin, "/vapi",
         queueBody("own", job("own")), Expect::Served},
    };
    int left = 0;
    for (const auto& c : cases) {
        if (c.sender == Sender::Stranger && !strangers) {
            ++left;
            continue;
        }
        const Sent sent = send(m_inst.httpPort(), c.sender, c.path, c.body, c.origin);
        switch (c.expect) {
            case Expect::Refused:
                EXPECT_TRUE(refused(sent)) << c.what << ": " << sent.status << " " << sent.body;
                break;
            case Expect::Failed:
                EXPECT_NE(sent.body.find("\"error_code\""), std::string::npos)
                    << c.what << ": " << sent.body;
                break;
            case Expect::Answered:
                EXPECT_EQ(sent.status, 200) << c.what;
                break;
            case Expect::Served:
                EXPECT_EQ(sent.body, "{\"result\":0}") << c.what << ": " << sent.status;
                break;
        }
    }

    // A command the service started is no trusted peer either: its QueueTask is refused.
    const fs::path childReply = m_inst.root() / "child-reply.txt";
    const std::string childCommand = "curl -s --compressed --max-time 20 --data-binary " +
                                     vt::shellQuote(queueBody("grandchild", job("grandchild"))) +
                                     " http://127.0.0.1:" + std::to_string(m_inst.httpPort()) +
                                     "/vapi > " + vt::shellQuote(childReply.string());
    EXPECT_EQ(send(m_inst.httpPort(), Sender::Own, "/vapi",
                   queueBody("child", {"/bin/sh", "-c", childCommand}), "")
                  .body,
              "{\"result\":0}");

    // Jobs run in order: once the last one has ended, a refused one would have run before it.
    ASSERT_TRUE(pt::waitFor([&] { return fs::exists(childReply) && fs::file_size(childReply); },
                            std::chrono::seconds(30)));
    EXPECT_TRUE(refused({200, vt::readFile(childReply)})) << vt::readFile(childReply);
    ASSERT_TRUE(recorded("own end"));
    EXPECT_FALSE(recorded("stranger start"));
    EXPECT_FALSE(recorded("page start"));
    EXPECT_FALSE(recorded("grandchild start"));
    EXPECT_TRUE(consoleRuns().empty()) << "the update console never ran";

    const std::string log = m_inst.log();
    EXPECT_EQ(log.find("<?"), std::string::npos) << "no PHP opening tag in the log";
    EXPECT_NE(log.find("Unknown action [\\x3c?php system($_GET[\\'c\\']); ?\\x3e]"),
              std::string::npos)
        << log;
    for (const auto& line : pt::lines(m_inst.logFile())) {
        EXPECT_NE(line.rfind("FORGED", 0), 0u) << "a request made a log line of its own";
        EXPECT_LT(line.size(), 10000u) << "request text is cut";
    }
    if (left)
        GTEST_SKIP() << left
                     << " requests of another account left out: users cannot be "
                        "switched here (needs root and runuser)";
}

TEST_F(TrustTest, SecretOptionsAreMaskedInEveryLogLine) {
    st::ServiceProcess service(m_inst, {"--noupdate"});
    ASSERT_TRUE(service.waitListening()) << service.output();
    const std::vector<std::string> command = {
        "/bin/sh",    "-c",      "true --password=hunter1 -p hunter2",
        "--password", "hunter3", "--api-key=hunter4",
        "-p",         "hunter5", "https://u:hunter6@example.com/x?X-Amz-Signature=hunter7",
    };
    EXPECT_EQ(send(m_inst.httpPort(), Sender::Own, "/vapi", queueBody("masked", command), "").body,
              "{\"result\":0}");
    // The command line is logged enciphered (after a delay) and the request body at trace level.
    ASSERT_TRUE(pt::waitFor(
        [&] { return m_inst.decipheredLog().find("QueueTask [masked]") != std::string::npos; },
        std::chrono::seconds(20)))
        << m_inst.log();
    const std::string log = m_inst.log() + m_inst.decipheredLog();
    for (int i = 1; i <= 7; ++i)
        EXPECT_EQ(log.find("hunter" + std::to_string(i)), std::string::npos) << i << "\n" << log;
    EXPECT_NE(log.find("--password ****** --api-key=****** -p ******"), std::string::npos) << log;
    EXPECT_NE(log.find("\"--password\",\"******\""), std::string::npos) << "the trace dump";
}

TEST_F(TrustTest, WhatTheServiceWritesIsClosedToOtherAccounts) {
    std::ofstream(console().parent_path() / "hang").close();
    st::ServiceProcess service(m_inst);
    ASSERT_TRUE(service.waitListening()) << service.output();
    // A running console has a PID file.
    ASSERT_TRUE(pt::waitFor([&] { return m_inst.pidFiles("updsub").size() == 1; },
                            std::chrono::seconds(20)));
    const fs::path paths[] = {m_inst.pidDir(), m_inst.pidDir() / m_inst.pidFiles("updsub").front(),
                              m_inst.logFile().parent_path(), m_inst.logFile()};
    for (const auto& path : paths) EXPECT_TRUE(closedToOthers(path)) << path;
    if (::geteuid() == 0) {
        const std::string warning = "The service runs as root";
        const std::string log = m_inst.log();
        EXPECT_NE(log.find(warning), std::string::npos);
        EXPECT_EQ(log.find(warning), log.rfind(warning)) << "one warning line";
    }
}

TEST_F(TrustTest, ListensOnLoopbackUnlessToldAndWarnsWithoutFileRoots) {
    const std::string other = pt::otherLocalAddress();
    if (other.empty()) GTEST_SKIP() << "this machine has no address beside loopback";
    const std::string warning = "beyond this machine, while FileRoots is not set";
    // Connections to the machine's other address: only a service listening beyond loopback
    // takes them.
    auto answersOnOtherAddress = [&] {
        return vt::run("curl -s --max-time 5 -o /dev/null http://" + other + ":" +
                       std::to_string(m_inst.httpPort()) + "/batch/status")
                   .exit_code == 0;
    };
    dropSettings({"ListenAddress", "FileRoots"});
    {
        st::ServiceProcess service(m_inst, {"--noupdate"});
        ASSERT_TRUE(service.waitListening()) << service.output();
        EXPECT_FALSE(answersOnOtherAddress()) << "loopback only by default";
        EXPECT_EQ(m_inst.log().find(warning), std::string::npos);
    }
    m_inst.setRegistry("ListenAddress", "0.0.0.0");
    {
        st::ServiceProcess service(m_inst, {"--noupdate"});
        ASSERT_TRUE(service.waitListening()) << service.output();
        EXPECT_TRUE(answersOnOtherAddress());
        EXPECT_NE(m_inst.log().find(warning), std::string::npos) << m_inst.log();
    }
}

TEST_F(TrustTest, TheRegisteredUnitRunsAsANamedAccountWithoutNewPrivileges) {
    vt::TempDir units("units");
    const std::string unitDir = "--unitDir=" + units.path().string();
    std::string output;
    ASSERT_EQ(
        st::runProgram(m_inst, {unitDir, "--serviceUser=nobody", "--registerService"}, &output), 0)
        << output;
    const auto unit = vt::readFile(units / "SarnelService.service");
    const std::string root = m_inst.root().string() + "/";
    for (const std::string& line : std::vector<std::string>{
             "User=nobody", "NoNewPrivileges=yes", "ProtectSystem=strict", "PrivateTmp=yes",
             "ReadWritePaths=\"" + root + "\"", "UMask=0027"})
        EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line << "\n" << unit;

    // An account that does not exist, or a name that would add a line to the unit.
    for (const std::string& account :
         std::vector<std::string>{"no-such-account-x", "nobody\nExecStartPre=/bin/sh"}) {
        fs::remove(units / "SarnelService.service");
        EXPECT_EQ(st::runProgram(m_inst, {unitDir, "--serviceUser=" + account, "--registerService"},
                                 &output),
                  70)
            << output;
        EXPECT_FALSE(fs::exists(units / "SarnelService.service")) << account;
    }
}

}  // namespace
