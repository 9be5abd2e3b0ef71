// Whole-project results: the HDR stream record and the dead-pixel positions, as JSON or as
// rows of the web application's dead-pixel database.
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <limits>
#include <memory>
#include <optional>

#include "Log.h"
#include "ResultCodes.h"
#include "VAPI.h"
#include "core/JsonScope.h"
#include "core/Paths.h"
#include "core/ResponseError.h"
#include "core/ResponseGetDeadPixelCoordinates.h"
#include "core/VAPIException.h"
#include "storage/DeadPixelDatabase.h"
#include "vontrix/hdr.h"

namespace sarnel::projects {

using core::Request;
using core::ResponsePtr;
using core::VAPIException;

namespace {

// Compared after a whole frame's rows are in, so a batch may be larger: 49,990 rows plus a frame
// with 30 are saved together as 50,020. Frames are never split between two saves.
constexpr std::size_t kBatchRows = 50000;
// Counts the bytes of the name as sent, before ".db" is added: 100 pass, 101 are refused.
constexpr std::size_t kMaxNameBytes = 100;
constexpr const char* kSaveFailed = "Could not save Dead Pixel data.";
constexpr const char* kSaveException = "Could not save Dead Pixel data, exception.";

std::string named(int32_t code) { return "[" + std::to_string(code) + "] " + resultCodeName(code); }

// The library takes frame numbers as 32 bits; a larger "first" would address another frame.
int32_t firstFrame(const Request& request) {
    // Checked as 64 bits before narrowing: 4294967301 would otherwise become frame 5. Negative
    // values within 32 bits pass and are left to the library.
    const int64_t first = request.first();
    if (first < std::numeric_limits<int32_t>::min() || first > std::numeric_limits<int32_t>::max())
        throw VAPIException(VONTRIX_RESULT_WRONG_INPUT_PARAMETER,
                            resultCodeText(VONTRIX_RESULT_WRONG_INPUT_PARAMETER));
    return static_cast<int32_t>(first);
}

// The database is named by the client; only a bare file name inside the database folder.
bool isDatabaseName(const std::string& name) {
    // The length 4 keeps the NUL in the set of refused characters; built from the literal alone,
    // the string would end before it and a name with an embedded NUL would pass.
    return !name.empty() && name.size() <= kMaxNameBytes && name != ".." &&
           name.find_first_of(std::string("\\/:\0", 4)) == std::string::npos;
}

const std::string& databaseFolder() {
    // Built on the first call and kept for the process. If building it throws, the static stays
    // unset and the next call tries again, so callers must expect an exception here.
    static const std::string folder =
        core::Paths::instance().htdocsDir() + "app/Vendor/Database/databases/";
    return folder;
}

void writeMember(Poco::JSON::Handler& h, const char* key, int32_t value) {
    h.key(key);
    h.value(static_cast<int>(value));
}

void writeMember(Poco::JSON::Handler& h, const char* key, float value) {
    h.key(key);
    h.value(static_cast<double>(value));
}

void writeHdrResults(Poco::JSON::Handler& h, const VontrixHdrStreamResults& r) {
    core::JsonObjectScope doc(h);
    writeMember(h, "colourspace", r.colourspace);
    writeMember(h, "colourtransfer", r.colourtransfer);
    writeMember(h, "bit_depth", r.bit_depth);
    // Key names are put together from group and channel: "max_cll" with "y" gives max_cll_nits_y,
    // max_cll_pq_y and max_cll_frame_y, then max_cll_x_y and max_cll_y_y for the position.
    // Changing an argument renames keys that clients read.
    const auto group = [&](const std::string& name, const std::string& channel,
                           const VontrixHdrLightGroup& g, bool position) {
        writeMember(h, (name + "_nits_" + channel).c_str(), g.nits);
        writeMember(h, (name + "_pq_" + channel).c_str(), g.pq);
        writeMember(h, (name + "_frame_" + channel).c_str(), g.frame);
        if (!position) return;
        writeMember(h, (name + "_x_" + channel).c_str(), g.x);
        writeMember(h, (name + "_y_" + channel).c_str(), g.y);
    };
    // A frame-average level belongs to a whole frame, so these two groups have no pixel position
    // to write.
    group("max_fall", "rgb", r.max_fall_rgb, false);
    group("max_fall", "y", r.max_fall_y, false);
    group("max_cll", "y", r.max_cll_y, true);
    group("max_cll", "rgb", r.max_cll_rgb, true);
    group("min_cll", "y", r.min_cll_y, true);
    group("min_cll", "rgb", r.min_cll_rgb, true);
    writeMember(h, "avg_cll_nits_y", r.avg_cll_y.nits);
    writeMember(h, "avg_cll_pq_y", r.avg_cll_y.pq);
    writeMember(h, "avg_cll_nits_rgb", r.avg_cll_rgb.nits);
    writeMember(h, "avg_cll_pq_rgb", r.avg_cll_rgb.pq);
    writeMember(h, "709_cie_percent", r.cie_percent_709);
    writeMember(h, "P3_cie_percent", r.cie_percent_p3);
    writeMember(h, "2020_cie_percent", r.cie_percent_2020);
}

}  // namespace

ResponsePtr VAPIInstance::getHdrResults(const Request& request) {
    ResponsePtr reply(new core::ResponseGetGenericInfo(request.replyStream()));
    VontrixHdrStreamResults results{};
    const int32_t c = Vontrix_GetHdrStreamResults(m_key.c_str(), &results);
    // A library error reaches only the log: the client gets the generic reply with nothing written
    // to it, as the JSON handler is first asked for after success.
    if (c != VONTRIX_RESULT_OK) {
        SARNEL_LOG(m_logger, error, kInstanceLogSource,
                   "Error on Vontrix_GetHdrStreamResults" + named(c));
        return reply;
    }
    writeHdrResults(reply->jsonHandler(), results);
    return reply;
}

ResponsePtr VAPIInstance::getDeadPixelCoordinates(const Request& request) {
    Poco::AutoPtr<core::ResponseGetDeadPixelCoordinates> reply(
        new core::ResponseGetDeadPixelCoordinates(request.replyStream()));
    const int32_t first = firstFrame(request);
    const int64_t count = request.count();
    // One frame is looked up directly and reported under the number asked for. Other counts walk
    // the records from first and report each under its own number.
    if (count == 1) {
        frame_dead_pixel_xy_t record;
        record.frame = first;
        const int32_t c = Vontrix_GetFrameDeadPixelXY(m_key.c_str(), &record);
        if (c == VONTRIX_RESULT_OK)
            reply->addFrame(first, record.positions);
        else
            SARNEL_LOG(m_logger, error, kInstanceLogSource,
                       "Error on Vontrix_GetFrameDeadPixelXY" + named(c));
        return reply;
    }
    int64_t handled = 0;
    const int32_t c = Vontrix_GetMultipleFrameDeadPixelXY(
        m_key.c_str(), first, [&](const frame_dead_pixel_xy_t& frame) {
            reply->addFrame(frame.frame, frame.positions);
            // True ends the walk. The test follows the addition, so a count of 0 or less still
            // yields the first frame found.
            return ++handled >= count;
        });
    // Frames added before the error stay in the reply.
    if (c != VONTRIX_RESULT_OK)
        SARNEL_LOG(m_logger, error, kInstanceLogSource,
                   "Error on Vontrix_GetMultipleFrameDeadPixelXY" + named(c));
    return reply;
}

ResponsePtr VAPIInstance::processDeadPixelCoordinates(const Request& request) {
    const auto refuse = [&](const char* text) {
        return ResponsePtr(new core::ResponseError(request.replyStream(), 500, text));
    };
    std::string folder;
    try {
        folder = databaseFolder();
    } catch (const std::exception&) {
        return refuse(kSaveException);
    }
    // The request's program id is only the default; program_db_id in the body replaces it. The
    // conversion is outside the try blocks, so a value that does not convert to 32 bits leaves as
    // an exception, not as the save error reply.
    int64_t programId = request.programId();
    if (const auto& body = request.json()) {
        if (body->has("program_db_id"))
            programId = body->get("program_db_id").convert<Poco::Int32>();
        else
            SARNEL_LOG(m_logger, warning, kInstanceLogSource,
                       "Missing program DB ID, this is needed if using SQLite");
    }
    if (!isDatabaseName(request.name())) return refuse(kSaveFailed);
    const int32_t first = firstFrame(request);
    const int64_t count = request.count();
    try {
        ResponsePtr reply(new core::ResponseGetGenericInfo(request.replyStream()));
        const std::string connection = folder + request.name() + ".db";
        // Stays -1 when the walk hands over no frame.
        int64_t lastFrame = -1;
        int64_t handled = 0;
        bool failed = false;
        std::vector<data::DeadPixel> batch;
        batch.reserve(kBatchRows);
        // Declared outside the callback so that every save of this request, the last one included,
        // is given the same session.
        std::optional<Poco::Data::Session> session;
        const int32_t c = Vontrix_GetMultipleFrameDeadPixelXY(
            m_key.c_str(), first, [&](const frame_dead_pixel_xy_t& frame) {
                // Set before any row is looked at, so a frame without dead pixels also moves
                // last_frame on.
                lastFrame = frame.frame;
                const auto rows = data::parseDeadPixels(frame.frame, programId, frame.positions);
                batch.insert(batch.end(), rows.begin(), rows.end());
                // Tested before the batch size: the last frame's rows stay in the batch for the
                // save after the walk. With a count of 3, the third call returns true and leaves
                // its rows there.
                if (++handled >= count) return true;
                if (batch.size() < kBatchRows) return false;
                const bool saved = data::saveDeadPixels(session, batch, connection);
                batch.clear();
                if (saved) return false;
                SARNEL_LOG(m_logger, error, kInstanceLogSource,
                           "Failed to save dead pixel data on DB [" + connection + "]");
                // Returning true also ends a walk that reached its count, so only this flag tells
                // a failed save from a normal stop.
                failed = true;
                return true;
            });
        if (c != VONTRIX_RESULT_OK) {
            // Without the log nothing was handled: the library's code says why, where an
            // empty answer would read as "no frame at or after first".
            SARNEL_LOG(m_logger, error, kInstanceLogSource,
                       "Error on Vontrix_GetMultipleFrameDeadPixelXY" + named(c));
            throw VAPIException(c, resultCodeText(c));
        }
        // After a failed batch no further save is tried. Otherwise this stores the rows left below
        // the batch limit; the batch may be empty here.
        if (failed || !data::saveDeadPixels(session, batch, connection)) return refuse(kSaveFailed);
        // Taken only once all rows are saved, so an error reply never follows JSON already begun
        // on the same stream.
        auto& h = reply->jsonHandler();
        core::JsonObjectScope doc(h);
        h.key("last_frame");
        h.value(static_cast<Poco::Int64>(lastFrame));
        return reply;
    } catch (const VAPIException&) {
        // Passed on ahead of the general handler, which could otherwise replace the library's code
        // with the plain save error.
        throw;
    } catch (const std::exception&) {
        return refuse(kSaveException);
    }
}

}  // namespace sarnel::projects
