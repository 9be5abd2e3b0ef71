// Start-up failures with their exit codes, registration, and the order of shut-down.
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace {

// Each case below damages an installation of its own, so one failure cannot hide behind another.
// The codes are grouped by cause: 0 for help, 70 for a bad option or port value, 78 for a registry
// file that cannot be read and 69 when the API cannot be initialised.
TEST(ServiceLifecycle, ExitCodes) {
    st::Installation inst;
    std::string output;
    EXPECT_EQ(st::runProgram(inst, {"--help"}, &output), 0);
    EXPECT_NE(output.find("Sarnel web server, interface to Vontrix, OS and Update Task"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("--root"), std::string::npos) << output;
    EXPECT_FALSE(st::portOpen(inst.httpPort()));

    EXPECT_EQ(st::runProgram(inst, {"--no-such-option"}, &output), 70);
    EXPECT_NE(output.find("no-such-option"), std::string::npos) << output;
    EXPECT_EQ(st::runProgram(inst, {"--out"}, &output), 70) << "an option without its argument";

    st::Installation badPort;
    // 70000 lies above 65535, the highest TCP port. The log has to name the registry key, so that
    // an operator knows which setting to correct.
    badPort.setRegistry("HTTPTrelmoServerPort", "70000");
    EXPECT_EQ(st::runProgram(badPort, {}, &output), 70);
    EXPECT_NE(badPort.log().find("HTTPTrelmoServerPort"), std::string::npos);

    st::Installation unreadable;
    // The file must go first, because a folder cannot be created while a file holds its name. A
    // folder at this path stays unreadable as a file even for root, which a change of permissions
    // would not ensure.
    std::filesystem::remove(unreadable.root() / "registry" / "TrelmoService.properties");
    std::filesystem::create_directory(unreadable.root() / "registry" / "TrelmoService.properties");
    EXPECT_EQ(st::runProgram(unreadable, {}, &output), 78) << output;

    st::Installation noWorker(false);
    EXPECT_EQ(st::runProgram(noWorker, {}, &output), 69) << output;
    EXPECT_NE(noWorker.log().find("Couldn't initialize VontrixAPI"), std::string::npos);
    EXPECT_NE(noWorker.log().find("Vontrix_Init_DLL () - ERROR: CANNOT_FIND_VONTRIX_DIRECTORY"),
              std::string::npos);
    // This ties down the start-up order: the API is initialised before the ports open, so a failed
    // start never accepts a client.
    EXPECT_EQ(noWorker.log().find("listening"), std::string::npos) << "no port was opened";
}

// A configuration path that is a folder ends start-up with 78 and its path (it used to spin
// for ever); a log that cannot be written falls back to the console and the service runs.
TEST(ServiceLifecycle, ConfigurationFolderEndsAndUnwritableLogFallsBack) {
    std::string output;
    st::Installation folder;
    const auto properties = folder.bin() / "SarnelService.properties";
    std::filesystem::remove(properties);
    std::filesystem::create_directory(properties);
    EXPECT_EQ(st::runProgram(folder, {}, &output), 78) << output;
    EXPECT_NE(output.find(properties.string()), std::string::npos) << output;

    st::Installation noLog;
    // A folder in place of the log file makes opening it for writing fail. Removing a path that
    // does not exist is harmless here, and the parent folders are created if needed.
    std::filesystem::remove(noLog.logFile());
    std::filesystem::create_directories(noLog.logFile());
    st::ServiceProcess service(noLog);
    ASSERT_TRUE(service.waitListening()) << service.output();
    // The service is stopped before its output is searched, so the process has ended and its last
    // lines are written.
    EXPECT_EQ(service.stop(SIGTERM), 0);
    EXPECT_NE(service.output().find("Error logging to file: " + noLog.logFile().string()),
              std::string::npos)
        << service.output();
    // The ordinary log lines must reach the console too, and not just the message about the failed
    // file.
    EXPECT_NE(service.output().find("Start logging"), std::string::npos);
}

TEST(ServiceLifecycle, RegistersAndUnregistersASystemdUnit) {
    st::Installation inst;
    vt::TempDir units("units");
    std::string output;
    EXPECT_EQ(
        st::runProgram(inst, {"--unitDir=" + units.path().string(), "--registerService"}, &output),
        0)
        << output;
    const auto unit = vt::readFile(units / "SarnelService.service");
    // Program and root are each quoted in the unit, so a path with spaces stays one argument when
    // systemd splits the line.
    EXPECT_NE(unit.find("ExecStart=\"" + inst.program().string() + "\" --root=\"" +
                        inst.root().string() + "/\""),
              std::string::npos)
        << unit;
    EXPECT_EQ(st::runProgram(inst, {"--unitDir=" + units.path().string(), "--unregisterService"},
                             &output),
              0);
    EXPECT_FALSE(std::filesystem::exists(units / "SarnelService.service"));

    // The folder named here was never created. Registration must fail with 70 and a message
    // instead of creating it.
    EXPECT_EQ(
        st::runProgram(inst, {"--unitDir=" + (units / "missing").string(), "--registerService"},
                       &output),
        70);
    EXPECT_NE(output.find("Cannot write the service unit"), std::string::npos) << output;
}

// The unit --registerService writes starts a service that answers, whatever folder options the
// registering command had: its ExecStart line runs as systemd runs it (from another folder).
TEST(ServiceLifecycle, WrittenUnitStartsAServiceThatAnswers) {
    namespace fs = std::filesystem;
    // Each flag changes how the installation is laid out or how the registering command is
    // written; the unit that results must work in each case.
    struct Case {
        const char* name;
        bool binLayout;  // the program in <root>/bin/ (scripts/run) rather than <root>/VAPI/bin/
        bool relativeRoot;
        bool registryElsewhere;
    };
    const Case cases[] = {{"VAPI/bin without --root", false, false, false},
                          {"bin without --root", true, false, false},
                          {"bin with a relative --root", true, true, false},
                          {"registry folder of its own", false, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        st::Installation inst;
        fs::path program = inst.program();
        if (c.binLayout) {
            // The files are copied before VAPI is deleted, since they come from there. With the
            // old folder gone, the service cannot quietly find its library or properties in the
            // first layout.
            fs::create_directories(inst.root() / "bin");
            for (const char* name : {"SarnelService", "libVontrixAPI.so", "VontrixConsole",
                                     "SarnelService.properties"})
                fs::copy_file(inst.bin() / name, inst.root() / "bin" / name);
            fs::remove_all(inst.root() / "VAPI");
            program = inst.root() / "bin" / "SarnelService";
        }
        vt::TempDir units("units");
        vt::TempDir elsewhere("registry");
        // The command runs from the parent of the root, so that a relative root is just the last
        // folder name. For a root /tmp/a/inst it runs in /tmp/a with --root=inst, and the unit
        // must still hold /tmp/a/inst/.
        std::string command = "cd " + vt::shellQuote(inst.root().parent_path().string()) + " && " +
                              vt::shellQuote(program.string()) +
                              " --registerService --unitDir=" + vt::shellQuote(units.dir());
        if (c.relativeRoot) command += " --root=" + inst.root().filename().string();
        if (c.registryElsewhere) {
            // The registry is moved, not just copied: with the original deleted, the service can
            // learn its port only from the folder given by --registry.
            fs::copy(inst.root() / "registry", elsewhere.path());
            fs::remove_all(inst.root() / "registry");
            command += " --registry=" + vt::shellQuote(elsewhere.dir());
        }
        const auto registered = vt::run(command);
        ASSERT_EQ(registered.exit_code, 0) << registered.output;
        const std::string unit = vt::readFile(units / "SarnelService.service");
        const auto at = unit.find("\nExecStart=");
        ASSERT_NE(at, std::string::npos) << unit;
        // The search text is 11 characters long, counting its leading newline. With a match at 40
        // and the next newline at 100, the value starts at 51 and is 49 long. The second search
        // starts at 41 so that it does not find the same newline again.
        const std::string execStart = unit.substr(at + 11, unit.find('\n', at + 1) - at - 11);
        EXPECT_NE(execStart.find("--root=\"" + inst.root().string() + "/\""), std::string::npos)
            << execStart;

        const fs::path output = units / "output.txt";
        // Starting in / exposes a relative path left in the unit. The exec replaces the shell with
        // the service, so running() and stop() act on the service itself.
        vt::ChildProcess service("/bin/sh", {"-c", "cd / && exec " + execStart}, {}, output);
        // The wait also ends when the process dies, so a crash after one second does not cost the
        // full minute. The last running() check then tells an open port from a dead service.
        const bool answering =
            vt::waitUntil([&] { return st::portOpen(inst.httpPort()) || !service.running(); },
                          std::chrono::seconds(60), std::chrono::milliseconds(100)) &&
            service.running();
        ASSERT_TRUE(answering) << execStart << "\n" << vt::readFile(output);
        const auto reply = st::httpRequest(inst.httpPort(), "GET", "/vapi/NoSuchAction");
        // An unknown action still gets a reply with an error code, which shows that requests are
        // handled and not merely that the port is open.
        EXPECT_NE(reply.body.find("error_code"), std::string::npos) << reply.status << reply.body;
        // In the bin layout the test deleted VAPI, so there this also shows that the program
        // creates the log folder itself.
        EXPECT_TRUE(fs::exists(inst.root() / "VAPI" / "log" / "sarnel.log"));
        EXPECT_EQ(service.stop(std::chrono::seconds(20)), 0);
    }
}

TEST(ServiceLifecycle, TerminationStopsInOrder) {
    // Both signals must lead to the same orderly end. A new installation for each keeps the two
    // logs apart.
    for (int signal : {SIGTERM, SIGINT}) {
        st::Installation inst;
        st::ServiceProcess process(inst);
        ASSERT_TRUE(process.waitListening()) << process.output();
        EXPECT_EQ(process.stop(signal), 0);
        const std::string log = inst.log();
        std::size_t at = 0;
        // Each search starts where the previous line was found, so the lines must appear in this
        // order, though others may stand between them. If "Stopping HTTP server" came before
        // "Stopping HTTPS server", its search would start too late and fail.
        for (const char* line :
             {"Start logging", "Starting Sarnel Service 2025.1.1.782", "listening",
              "Termination requested", "Exiting... closing all open VAPIs", "Stopping HTTPS server",
              "Stopping HTTP server", "Uninitializing subsystem"}) {
            auto found = log.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << " after offset " << at << " in\n" << log;
            at = found;
        }
        EXPECT_FALSE(st::portOpen(inst.httpPort()));
    }
}

}  // namespace
