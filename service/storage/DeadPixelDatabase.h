// Dead-pixel rows of the web application's SQLite database: the row type, the parser of one
// frame's positions text, and the batch writer into the table "dead_pixels" (made by the web
// application: id INTEGER PRIMARY KEY, frame_number, x, y, program_id).
#pragma once

#include <Poco/Data/Session.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sarnel::data {

struct DeadPixel {
    std::int64_t frame_number = 0;
    std::int32_t x = 0;  // 16-bit values
    std::int32_t y = 0;
    std::int64_t program_id = 0;
};

// One row per "x,y" pair of the text, in text order; pairs out of the 16-bit range are skipped.
std::vector<DeadPixel> parseDeadPixels(std::int64_t frameNumber, std::int64_t programId,
                                       const std::u16string& positions);

// Inserts the rows in one transaction. The holder starts empty; the first call with rows opens
// the session into it for the later calls. True when committed or empty; false (logged) on any
// failure, nothing of the batch committed. An existing database file is required: a missing
// one is never created.
bool saveDeadPixels(std::optional<Poco::Data::Session>& session, const std::vector<DeadPixel>& rows,
                    const std::string& connection);

// The process-wide entry point that registers the SQLite connector once.
class DataPool {
  public:
    static DataPool& instance();
    // A new session on the database file, or none when it does not connect. Throws Poco's
    // exceptions of the session's creation.
    std::optional<Poco::Data::Session> session(const std::string& connection);

  private:
    DataPool();
};

}  // namespace sarnel::data
