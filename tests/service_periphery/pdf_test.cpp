// The PDF report generator's supervision through the real service, with the stand-in program
// as the generator.
#include "ProcessLiveness.h"
#include "PeripheryService.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string kRestart = R"({"action":"RestartPDFServer","id":""})";
const char* const kOk = "{\"result\":0}";

class PdfTest : public ::testing::Test {
  protected:
    // Everything is laid out before a test starts the service. The stub finds its settings through
    // its own executable path plus ".conf", so the file has to lie beside the copy and carry its
    // name.
    PdfTest() {
        // The default place of the generator: the installation's Vellumor folder.
        fs::create_directories(m_inst.root() / "Vellumor");
        fs::copy_file(pt::stubProgram(), program());
        // The stub would live for two minutes, so within a test it ends only by the exit file or
        // by the service. No exit key is given, which makes its exit code 0.
        std::ofstream(program().string() + ".conf")
            << "record=" << record().string()
            << "\nbytes=1048576\nsleep_ms=120000\nexit_file=" << exitFile().string() << "\n";
        // The fixed sleeps of 600 and 800 ms below are sized against this 200 ms start delay.
        // Raising it would let them pass before a wrong start shows.
        m_inst.setRegistry("PdfServerStartDelayMs", "200");
        m_inst.setRegistry("HTTPTrelmoWebPort", "8181");
    }
    fs::path program() const { return m_inst.root() / "Vellumor" / "server"; }
    fs::path record() const { return m_inst.root() / "generator-calls.txt"; }
    fs::path exitFile() const { return m_inst.root() / "generator-exit"; }
    std::vector<std::string> calls() const { return pt::lines(record()); }
    // stoi stops at the first blank, so "1234 -port 9990" yields 1234. A call that was not
    // recorded makes at() throw.
    int pidOfCall(std::size_t i) const { return std::stoi(calls().at(i)); }
    std::string restart() { return pt::request(m_inst.httpPort(), "POST", "/vapi", kRestart).body; }
    bool waitLogged(const std::string& text) const {
        return pt::waitFor([&] { return m_inst.log().find(text) != std::string::npos; },
                           std::chrono::seconds(15));
    }
    // Compared with the whole list of PID files, so a leftover file of another generator fails the
    // check too.
    std::vector<std::string> pidFileOf(int pid) const { return {"pdfserv" + std::to_string(pid)}; }

    pt::PeripheryInstallation m_inst;
};

TEST_F(PdfTest, SupervisesTheGeneratorOnTheMasterNode) {
    // The generator's -port comes from this command line and its -trelmoPort from the registry
    // value 8181 set by the fixture.
    st::ServiceProcess service(m_inst, {"--noupdate", "--masternode", "--PdfServerPort=9990"});
    ASSERT_TRUE(service.waitListening()) << service.output();
    ASSERT_TRUE(pt::waitFor([&] { return calls().size() == 1; }, std::chrono::seconds(15)));
    const int first = pidOfCall(0);
    EXPECT_EQ(calls()[0], std::to_string(first) + " -port 9990 -trelmoPort 8181");
    // A megabyte of output goes to its log file: it does not stall on a full pipe.
    const auto output = m_inst.root() / "VAPI" / "log" / "pdfserver.log";
    // The stub prints lines of 1023 characters plus a line break, so 1048576 bytes are exactly
    // 1024 lines.
    EXPECT_TRUE(pt::waitFor([&] { return fs::exists(output) && fs::file_size(output) >= 1048576; },
                            std::chrono::seconds(10)));
    EXPECT_TRUE(pt::waitFor([&] { return m_inst.pidFiles("pdfserv") == pidFileOf(first); },
                            std::chrono::seconds(5)));
    EXPECT_TRUE(pt::alive(first));

    // Two restarts at the same moment: one generator afterwards.
    auto one = std::async(std::launch::async, [&] { return restart(); });
    auto two = std::async(std::launch::async, [&] { return restart(); });
    EXPECT_EQ(one.get(), kOk);
    EXPECT_EQ(two.get(), kOk);
    EXPECT_TRUE(pt::waitAlive(first, false, 10000)) << "the old generator is ended";
    ASSERT_TRUE(pt::waitFor([&] { return calls().size() >= 2; }, std::chrono::seconds(15)));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // a second start would be due
    // The number of starts is left open, since each restart may launch a generator of its own.
    // What counts is that just one of the recorded processes still lives.
    const auto all = calls();
    std::vector<int> living;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (pt::alive(pidOfCall(i))) living.push_back(pidOfCall(i));
    ASSERT_EQ(living.size(), 1u) << all.size() << " starts";
    const int second = living.front();
    EXPECT_TRUE(pt::waitFor([&] { return m_inst.pidFiles("pdfserv") == pidFileOf(second); },
                            std::chrono::seconds(5)));

    // It ends by itself: noticed, its PID file goes, and it stays down.
    std::ofstream(exitFile()).close();
    EXPECT_TRUE(pt::waitAlive(second, false, 5000));
    EXPECT_TRUE(
        pt::waitFor([&] { return m_inst.pidFiles("pdfserv").empty(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(waitLogged("PDF generator [" + std::to_string(second) + "] ended with code 0"));
    // Has to go before the next restart, or the new generator would find it and end as well.
    fs::remove(exitFile());
    const auto starts = calls().size();
    // Four times the start delay: an automatic restart would have added a line to the record file
    // by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(calls().size(), starts);

    // Restarted once more, then ended with the service.
    EXPECT_EQ(restart(), kOk);
    ASSERT_TRUE(
        pt::waitFor([&] { return calls().size() == starts + 1; }, std::chrono::seconds(15)));
    // starts was counted before the restart, so as an index it points at the newly added line.
    const int third = pidOfCall(starts);
    EXPECT_EQ(service.stop(SIGTERM), 0);
    // Checked without waiting, so the service must have ended its generator before its own exit.
    EXPECT_FALSE(pt::alive(third));
    EXPECT_TRUE(m_inst.pidFiles("pdfserv").empty());
}

TEST_F(PdfTest, StartsNothingOffTheMasterNodeOrWithAPortOutOfRange) {
    {
        st::ServiceProcess service(m_inst, {"--noupdate"});
        ASSERT_TRUE(service.waitListening()) << service.output();
        // The request is answered with success even though nothing is started; only the log tells
        // the difference.
        EXPECT_EQ(restart(), kOk);
        EXPECT_TRUE(
            waitLogged("RestartPDFServer ignored: the PDF generator runs only on the "
                       "master node"));
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(service.stop(SIGTERM), 0);
    }
    {
        // Set between the two runs, after the first service has stopped, so that the second finds
        // it at its start.
        m_inst.setRegistry("PdfServerPort", "70000");
        st::ServiceProcess service(m_inst, {"--noupdate", "--masternode"});
        ASSERT_TRUE(service.waitListening()) << service.output();
        EXPECT_TRUE(waitLogged("PdfServerPort 70000 is not a port number (1 to 65535)"))
            << m_inst.log();
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(service.stop(SIGTERM), 0);
    }
}

TEST_F(PdfTest, AMissingGeneratorIsReported) {
    // Removes the copy the fixture made. The service must still come up, report the failure and
    // stop with code 0.
    fs::remove(program());
    st::ServiceProcess service(m_inst, {"--noupdate", "--masternode"});
    ASSERT_TRUE(service.waitListening()) << service.output();
    // No port is configured in this test, so 9982 is the service's default.
    EXPECT_TRUE(waitLogged("Failed to start PDF generator at port [9982]: Cannot start " +
                           program().string() +
                           ": the program does not exist (setting "
                           "PdfServerProgram)"))
        << m_inst.log();
    EXPECT_EQ(service.stop(SIGTERM), 0);
}

}  // namespace
