// Dead-pixel rows: the positions parser and the batch writer on real SQLite files made with
// the sqlite3 program, as the web application makes them.
#include "storage/DeadPixelDatabase.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

using sarnel::data::DeadPixel;
using sarnel::data::parseDeadPixels;
using sarnel::data::saveDeadPixels;

namespace {

using Row = std::tuple<int64_t, int32_t, int32_t, int64_t>;

std::vector<Row> rowsOf(const std::vector<DeadPixel>& pixels) {
    std::vector<Row> rows;
    for (const auto& p : pixels) rows.emplace_back(p.frame_number, p.x, p.y, p.program_id);
    return rows;
}

std::string sqlite(const std::filesystem::path& db, const std::string& sql) {
    const auto r = vt::run("sqlite3 " + vt::shellQuote(db.string()) + " " + vt::shellQuote(sql));
    EXPECT_EQ(r.exit_code, 0) << sql << "\n" << r.output;
    return r.output;
}

const char* kTable =
    "CREATE TABLE dead_pixels(id INTEGER PRIMARY KEY, frame_number INTEGER, x INTEGER, "
    "y INTEGER, program_id INTEGER);";

std::vector<DeadPixel> frameRows(int64_t first, int64_t frames, int perFrame) {
    std::vector<DeadPixel> rows;
    for (int64_t f = first; f < first + frames; ++f)
        for (int i = 0; i < perFrame; ++i) rows.push_back({f, i, int32_t(f % 1000), 7});
    return rows;
}

}  // namespace

TEST(DeadPixelDatabase, ParsesEveryPairAndSkipsPositionsOutOfRange) {
    const struct {
        std::u16string text;
        std::vector<Row> rows;
    } cases[] = {
        {u"12,34", {{7, 12, 34, 3}}},
        {u"12,34,56", {{7, 12, 34, 3}}},
        {u"(12,34) (56,78)", {{7, 12, 34, 3}, {7, 56, 78, 3}}},
        {u"12,34;56,78", {{7, 12, 34, 3}, {7, 56, 78, 3}}},
        {u"(100,50);(101,50);", {{7, 100, 50, 3}, {7, 101, 50, 3}}},
        {u"", {}},
        {u"no pair, 12, 34 here", {}},
        {u"(65535,65535);", {{7, 65535, 65535, 3}}},
        // No picture has such positions: skipped, never cut to 16 bits, never a throw.
        {u"(70000,5);(1,2);", {{7, 1, 2, 3}}},
        {u"(99999999999999999999999,1);(3,4)", {{7, 3, 4, 3}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rowsOf(parseDeadPixels(7, 3, c.text)), c.rows)
            << std::string(c.text.begin(), c.text.end());
}

TEST(DeadPixelDatabase, BatchesCommitOneByOneAndNeverCreateADatabase) {
    vt::TempDir dir("deadpix_db");
    const auto db = dir / "web.db";
    std::optional<Poco::Data::Session> session;

    // Nothing to write, or no database: nothing is created.
    EXPECT_TRUE(saveDeadPixels(session, {}, db.string()));
    EXPECT_FALSE(saveDeadPixels(session, frameRows(0, 1, 1), db.string()));
    EXPECT_FALSE(std::filesystem::exists(db));
    EXPECT_FALSE(session);

    // A database without the table: the batch fails.
    sqlite(db, "CREATE TABLE other(a);");
    EXPECT_FALSE(saveDeadPixels(session, frameRows(0, 1, 1), db.string()));
    session.reset();

    // The table, with a trigger that fails any row of frame 3000 (the second batch).
    sqlite(db, std::string(kTable) +
                   "CREATE TRIGGER no_3000 BEFORE INSERT ON dead_pixels WHEN "
                   "NEW.frame_number = 3000 BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const auto first = frameRows(0, 1000, 60);  // 60,000 rows
    ASSERT_TRUE(saveDeadPixels(session, first, db.string()));
    ASSERT_TRUE(session);
    EXPECT_FALSE(saveDeadPixels(session, frameRows(2500, 1000, 60), db.string()));
    // One session serves the run; the next batch after a failure commits again.
    EXPECT_TRUE(saveDeadPixels(session, {{70000, 65535, 1, 9}}, db.string()));
    session.reset();
    EXPECT_EQ(sqlite(db,
                     "SELECT count(*), min(id) > 0, count(DISTINCT id), max(frame_number) "
                     "FROM dead_pixels;"),
              "60001|1|60001|70000\n");
    EXPECT_EQ(sqlite(db,
                     "SELECT frame_number, x, y, program_id FROM dead_pixels WHERE id IN "
                     "(SELECT min(id) FROM dead_pixels);"),
              "0|0|0|7\n");
}
