// Whole-project results over HTTP: the HDR stream record the library holds, the dead-pixel
// positions of a real worker's log, and their rows in the web application's SQLite database.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>

#include <cstring>
#include <fstream>

#include "VontrixAPI.h"
#include "service_client.h"
#include "test_support.h"
#include "vontrix/hdr.h"

using Poco::JSON::Object;

namespace {

class ProjectResults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        service_ = new vt::ProjectService();
        // Frames 0-9 of black with one stuck pixel at (100,50); the dead-pixel check runs.
        const vt::fs::path clip =
            vt::makeMedia("stuck_http.mkv",
                          "-f lavfi -i \"color=c=black:s=320x240:r=25:d=0.4,format=yuv420p,"
                          "geq=lum='if(eq(X,100)*eq(Y,50),250,16)':cb=128:cr=128\" -c:v ffv1");
        const auto started = service_->postObject(
            "{\"action\":\"Start\",\"id\":\"stuck\",\"program_id\":0,\"filename\":\"" +
            clip.string() + "\",\"video_parameters\":[32],\"audio_parameters\":[]," +
            vt::kStartSettings + "}");
        ASSERT_EQ(started->optValue<int>("result", -1), 0);
        const auto progress = service_->waitForProgressEnd(
            "{\"action\":\"GetProgress\",\"id\":\"stuck\",\"program_id\":0}",
            std::chrono::seconds(90));
        ASSERT_EQ(progress->optValue<std::string>("progress_status", ""), "analyzed");
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    vt::ProjectService& service() { return *service_; }

    std::string ask(const std::string& members) {
        return service().postRaw("{\"id\":\"stuck\",\"program_id\":0," + members + "}").body;
    }
    vt::fs::path deadPixelLog() {
        for (const auto& e : vt::fs::directory_iterator(service().outDir() / "stuck"))
            if (e.path().string().ends_with("_dead_pixel.log")) return e.path();
        ADD_FAILURE() << "no dead-pixel log";
        return {};
    }
    vt::fs::path database(const std::string& name) {
        const auto dir =
            service().installation().root() / "httpd/htdocs/app/Vendor/Database/databases";
        vt::fs::create_directories(dir);
        return dir / (name + ".db");
    }
    std::string sqlite(const vt::fs::path& db, const std::string& sql) {
        const auto r =
            vt::run("sqlite3 " + vt::shellQuote(db.string()) + " " + vt::shellQuote(sql));
        EXPECT_EQ(r.exit_code, 0) << r.output;
        return r.output;
    }

    static vt::ProjectService* service_;
};

vt::ProjectService* ProjectResults::service_ = nullptr;

const char* kTable =
    "CREATE TABLE dead_pixels(id INTEGER PRIMARY KEY AUTOINCREMENT, frame_number INTEGER, "
    "x INTEGER, y INTEGER, program_id INTEGER);";
const std::string kProcess = "\"action\":\"ProcessDeadPixelCoordinates\",";
const std::string kSaveFailed =
    R"({"error_code":500,"error_message":"Could not save Dead Pixel data."})";

}  // namespace

TEST_F(ProjectResults, HdrRecordSetThroughTheLibraryReachesTheClientInOrder) {
    VontrixHdrStreamResults r{};
    r.colourspace = 2;
    r.colourtransfer = 1;
    r.bit_depth = 10;
    r.cie_percent_709 = 61;
    r.cie_percent_p3 = 30;
    r.cie_percent_2020 = 9;
    VontrixHdrLightGroup* groups[] = {&r.max_fall_rgb, &r.max_fall_y,  &r.max_cll_rgb,
                                      &r.max_cll_y,    &r.min_cll_rgb, &r.min_cll_y};
    for (int g = 0; g < 6; ++g)
        *groups[g] = {700 + g, 100.5f + g, 0.25f + g, 10 + g, 20 + g, 30 + g};
    r.avg_cll_rgb = {0, 41.5f, 0.5f, 10};
    r.avg_cll_y = {0, 42.5f, 0.75f, 10};
    // The worker left the record of a stream without HDR checks: zero light levels. The
    // request opens the project again (its progress poll closed it).
    EXPECT_NE(ask("\"action\":\"GetHdrResults\"").find("\"max_cll_nits_y\":0,"), std::string::npos);
    ASSERT_EQ(Vontrix_SetHdrStreamResults("stuck_0", &r), 0);
    EXPECT_EQ(ask("\"action\":\"GetHdrResults\""),
              R"({"colourspace":2,"colourtransfer":1,"bit_depth":10,)"
              R"("max_fall_nits_rgb":100.5,"max_fall_pq_rgb":0.25,"max_fall_frame_rgb":10,)"
              R"("max_fall_nits_y":101.5,"max_fall_pq_y":1.25,"max_fall_frame_y":11,)"
              R"("max_cll_nits_y":103.5,"max_cll_pq_y":3.25,"max_cll_frame_y":13,)"
              R"("max_cll_x_y":23,"max_cll_y_y":33,)"
              R"("max_cll_nits_rgb":102.5,"max_cll_pq_rgb":2.25,"max_cll_frame_rgb":12,)"
              R"("max_cll_x_rgb":22,"max_cll_y_rgb":32,)"
              R"("min_cll_nits_y":105.5,"min_cll_pq_y":5.25,"min_cll_frame_y":15,)"
              R"("min_cll_x_y":25,"min_cll_y_y":35,)"
              R"("min_cll_nits_rgb":104.5,"min_cll_pq_rgb":4.25,"min_cll_frame_rgb":14,)"
              R"("min_cll_x_rgb":24,"min_cll_y_rgb":34,)"
              R"("avg_cll_nits_y":42.5,"avg_cll_pq_y":0.75,"avg_cll_nits_rgb":41.5,)"
              R"("avg_cll_pq_rgb":0.5,"709_cie_percent":61,"P3_cie_percent":30,)"
              R"("2020_cie_percent":9})");
}

TEST_F(ProjectResults, DeadPixelPositionsOfTheWorkersLog) {
    const std::string get = "\"action\":\"GetDeadPixelCoordinates\",";
    // Pictures 4, 6 and 8 are examined; every later frame repeats the stuck position.
    EXPECT_EQ(ask(get + "\"first\":4,\"count\":1"), R"({"4":[{"x":100,"y":50}]})");
    EXPECT_EQ(ask(get + "\"first\":0,\"count\":3"),
              R"({"4":[{"x":100,"y":50}],"5":[{"x":100,"y":50}],"6":[{"x":100,"y":50}]})");
    EXPECT_EQ(ask(get + "\"first\":8"), R"({"8":[{"x":100,"y":50}]})");
    // Frames after the last logged one: that frame with no position.
    EXPECT_EQ(ask(get + "\"first\":50,\"count\":1"), R"({"50":[]})");
    EXPECT_EQ(ask(get + "\"first\":50,\"count\":5"), "{}");
    // The library takes 32-bit frame numbers: a larger "first" is refused, not wrapped to 4.
    EXPECT_NE(ask(get + "\"first\":4294967300,\"count\":1").find("\"error_code\":6"),
              std::string::npos);
}

TEST_F(ProjectResults, DeadPixelRowsGoToTheDatabaseInCommittedBatches) {
    // A worker-format log of 1,201 frames with 100 positions each (every 7th frame number has
    // no line): 120,000 rows, plus one pair out of range.
    const vt::fs::path log = deadPixelLog();
    ASSERT_FALSE(log.empty());
    const std::string kept = vt::readFile(log);
    {
        std::ofstream out(log, std::ios::trunc);
        out << "Frame#:(x,y);(x,y)...\n";
        int lines = 0;
        for (int f = 0; lines < 1200; ++f) {
            if (f % 7 == 3) continue;
            out << f << ":";
            for (int i = 0; i < 100; ++i) out << "(" << i << "," << f % 1000 << ");";
            out << "\n";
            ++lines;
        }
        out << "5000:(70000,5);\n";
    }
    const auto db = database("web");
    sqlite(db, kTable);
    EXPECT_EQ(ask(kProcess + "\"name\":\"web\",\"first\":0,\"count\":100000,\"program_db_id\":42"),
              R"({"last_frame":5000})");
    EXPECT_EQ(sqlite(db,
                     "SELECT count(*), min(program_id), max(program_id), max(frame_number), "
                     "count(DISTINCT frame_number) FROM dead_pixels;"),
              "120000|42|42|1399|1200\n");

    // Batches of 50,000 rows: a failure of the second one keeps the first.
    const auto db2 = database("web2");
    sqlite(db2, std::string(kTable) +
                    "CREATE TRIGGER refuse BEFORE INSERT ON dead_pixels WHEN NEW.frame_number "
                    "= 800 BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(ask(kProcess + "\"name\":\"web2\",\"first\":0,\"count\":100000"), kSaveFailed);
    EXPECT_EQ(sqlite(db2, "SELECT count(*), min(program_id), max(program_id) FROM dead_pixels;"),
              "50000|0|0\n");
    EXPECT_NE(service().log().find("Failed to save dead pixel data on DB ["), std::string::npos);

    // Nothing at or after "first": no database is opened, even a missing one.
    EXPECT_EQ(ask(kProcess + "\"name\":\"none\",\"first\":6000,\"count\":10"),
              R"({"last_frame":-1})");
    // A missing database is never created.
    EXPECT_EQ(ask(kProcess + "\"name\":\"none\",\"first\":0,\"count\":10"), kSaveFailed);
    EXPECT_FALSE(vt::fs::exists(database("none")));
    // Only bare names inside the database folder.
    for (const std::string& name : std::vector<std::string>{
             "..", "../web", "a/b", "a\\\\b", "c:web", "", "x\\u0000y", std::string(101, 'n')}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ask(kProcess + "\"name\":\"" + name + "\",\"first\":0,\"count\":10"),
                  kSaveFailed);
    }
    EXPECT_EQ(sqlite(db, "SELECT count(*) FROM dead_pixels;"), "120000\n");

    // Without the log the library's code answers, not an empty run.
    vt::fs::remove(log);
    EXPECT_NE(ask(kProcess + "\"name\":\"web\",\"first\":0,\"count\":10").find("\"error_code\":36"),
              std::string::npos);
    std::ofstream(log) << kept;
}
