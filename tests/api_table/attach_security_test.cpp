// Attaching to the table when its objects were made by someone else: objects of another user or
// open to others are refused (no slots, no program started through them, a log line naming the
// object); a gate held for ever is a refusal, not a hang; an object a process had to make
// itself is initialised even while another process counts as attached.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const char* const kRunuser = "/usr/sbin/runuser";

// A namespace of its own for each case, with no objects left from an earlier run.
std::string freshNamespace(const std::string& tag) {
    const char* base = std::getenv("VONTRIX_SHM_NAMESPACE");
    const std::string ns = std::string(base != nullptr ? base : "attach") + "_" + tag;
    for (const auto& e : fs::directory_iterator("/dev/shm"))
        if (e.path().filename().string().rfind("vontrix." + ns + ".", 0) == 0) fs::remove(e.path());
    return ns;
}

bool canRunAsNobody() {
    if (!fs::exists(kRunuser)) return false;
    return vt::run(std::string(kRunuser) + " -u nobody -- /bin/true").exit_code == 0;
}

// The shared-object tool, as this user or as nobody; gives its first line.
std::string tool(bool asNobody, const std::vector<std::string>& args) {
    std::vector<std::string> argv = args;
    std::string program = SHARED_OBJECT_TOOL;
    if (asNobody) {
        argv.insert(argv.begin(), {"-u", "nobody", "--", SHARED_OBJECT_TOOL});
        program = kRunuser;
    }
    vt::ChildProcess p(program, argv);
    std::string line;
    p.readLine(&line);
    p.wait();
    return line;
}

// An installation folder whose worker program only notes that it was started.
struct Installation {
    vt::TempDir dir;
    explicit Installation(const std::string& tag) : dir(tag) {
        fs::copy_file(WORKER_STANDIN, dir / "VontrixConsole");
        fs::permissions(dir.path(), fs::perms::all);  // reachable by the other user
    }
    bool started() const { return fs::exists(dir / "standin-started.txt"); }
};

// A process of the system in namespace ns, its error output beside its answers.
vt::ChildProcess victim(const std::string& ns, const Installation& install, const vt::TempDir& work,
                        const fs::path& go) {
    return vt::ChildProcess("/bin/sh",
                            {"-c", "exec \"$0\" \"$@\" 2>&1", ATTACH_VICTIM, install.dir.dir(),
                             work.dir(), go.string(), "/nonexistent/clip.mp4"},
                            {{"VONTRIX_SHM_NAMESPACE", ns}});
}

// The tool sitting on one of the attach locks of ns until the owner ends it.
std::unique_ptr<vt::ChildProcess> holding(const std::string& ns, const char* what) {
    auto holder = std::make_unique<vt::ChildProcess>(SHARED_OBJECT_TOOL,
                                                     std::vector<std::string>{ns, what, "60000"});
    std::string line;
    holder->readLine(&line);
    EXPECT_EQ(line, "held") << what;
    return holder;
}

struct Case {
    const char* tag;
    bool byNobody;  // the objects were made by another user
    const char* mode;
    bool attaches;
};

// The other user makes the objects, the process attaches and sets up, the other user points the
// table's installation folder at its own program, then the process creates a project.
void runCase(const Case& c) {
    SCOPED_TRACE(c.tag);
    const std::string ns = freshNamespace(c.tag);
    Installation good("good"), evil("evil");
    vt::TempDir work("work");
    ASSERT_EQ(tool(c.byNobody, {ns, "precreate", c.mode, evil.dir.dir()}), "ok");

    const fs::path go = work / "go";
    vt::ChildProcess p = victim(ns, good, work, go);
    std::vector<std::string> lines;
    std::string line;
    while (p.readLine(&line, 20000)) {
        lines.push_back(line);
        if (line.rfind("init ", 0) == 0) break;
    }
    ASSERT_FALSE(lines.empty());
    tool(true, {ns, "rewrite", evil.dir.dir()});  // may well fail: that is the point
    std::ofstream(go).put('\n');
    for (const std::string& rest : p.readAll(30000)) lines.push_back(rest);
    p.wait();

    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    EXPECT_FALSE(evil.started()) << "a program of the other user's choice ran\n" << all;
    if (c.attaches) {
        EXPECT_NE(all.find("init 0\n"), std::string::npos) << all;
        EXPECT_EQ(all.find("refusing"), std::string::npos) << all;
    } else {
        EXPECT_NE(all.find("init 15\n"), std::string::npos) << all;
        EXPECT_NE(all.find("create 2\n"), std::string::npos) << "no slots without a table\n" << all;
        EXPECT_NE(all.find("refusing to attach"), std::string::npos) << all;
        EXPECT_NE(all.find("/vontrix." + ns + "."), std::string::npos)
            << "the log line names the object\n"
            << all;
    }
    freshNamespace(c.tag);
}

TEST(AttachSecurity, ObjectsOfAnotherUserAreRefused) {
    if (!canRunAsNobody()) GTEST_SKIP() << "cannot run a program as user nobody here";
    const Case cases[] = {
        {"nobody0666", true, "0666", false},
        {"nobody0600", true, "0600", false},
    };
    for (const Case& c : cases) runCase(c);
}

TEST(AttachSecurity, OwnObjectsAttachOnlyWhenPrivate) {
    if (!canRunAsNobody()) GTEST_SKIP() << "cannot run a program as user nobody here";
    const Case cases[] = {
        {"own0666", false, "0666", false},
        {"own0640", false, "0640", false},
        {"own0600", false, "0600", true},
    };
    for (const Case& c : cases) runCase(c);
}

TEST(AttachSecurity, AGateHeldForEverIsARefusalNotAHang) {
    const std::string ns = freshNamespace("gate");
    auto holder = holding(ns, "hold-gate");
    Installation install("gate");
    vt::TempDir work("work");
    std::ofstream(work / "go").put('\n');
    vt::ChildProcess p = victim(ns, install, work, work / "go");
    std::string all;
    for (const std::string& l : p.readAll(30000)) all += l + "\n";
    EXPECT_NE(all.find("init 15\n"), std::string::npos) << all;
    EXPECT_NE(all.find("stayed locked"), std::string::npos) << all;
    EXPECT_FALSE(install.started());
    freshNamespace("gate");
}

// A process that counts as attached while the objects are gone (the last one of an earlier set
// still leaving) must not make the next process use a table it made but never filled.
TEST(AttachSecurity, AnObjectMadeAnewIsInitialisedWhoeverElseIsAttached) {
    const std::string ns = freshNamespace("made");
    auto holder = holding(ns, "hold-presence");
    vt::ChildProcess p(TABLE_HELPER, {"header"}, {{"VONTRIX_SHM_NAMESPACE", ns}});
    std::string line;
    ASSERT_TRUE(p.readLine(&line));
    EXPECT_EQ(line.rfind("slots=40 wait=150 ", 0), 0u) << line;
    freshNamespace("made");
}

}  // namespace
