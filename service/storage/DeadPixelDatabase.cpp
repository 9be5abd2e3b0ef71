/*
 * Stores dead pixel positions of analyzed frames in an SQLite table. parseDeadPixels() turns a
 * frame's position text into rows, and saveDeadPixels() writes a batch of them in one transaction,
 * with the TypeHandler binding each row to the statement. The caller owns the session: it is
 * opened through DataPool at the first batch that has rows and reused for later ones. Failures are
 * logged and reported as false, not thrown as Poco exceptions.
 */
#include "storage/DeadPixelDatabase.h"

#include <Poco/Data/Binding.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/TypeHandler.h>
#include <Poco/Logger.h>

#include <filesystem>

#include "core/DeadPixelPairs.h"
#include "logger/DelayedLogger.h"

namespace Poco::Data {

template <>
class TypeHandler<sarnel::data::DeadPixel> {
  public:
    // Has to equal the number of values bound below and of placeholders in the INSERT.
    static std::size_t size() { return 5; }

    static void bind(std::size_t pos, const sarnel::data::DeadPixel& row,
                     AbstractBinder::Ptr binder, AbstractBinder::Direction dir) {
        poco_assert_dbg(!binder.isNull());
        // The id column assigns itself.
        binder->bind(pos++, Poco::Data::Keywords::null, dir);
        // The position decides the column, so this order must follow the INSERT: frame number, x,
        // y, program.
        TypeHandler<Poco::Int64>::bind(pos++, row.frame_number, binder, dir);
        TypeHandler<Poco::Int32>::bind(pos++, row.x, binder, dir);
        TypeHandler<Poco::Int32>::bind(pos++, row.y, binder, dir);
        TypeHandler<Poco::Int64>::bind(pos++, row.program_id, binder, dir);
    }

    // Left empty because rows are only written through this handler, never read back.
    static void prepare(std::size_t, const sarnel::data::DeadPixel&, AbstractPreparator::Ptr) {}
    static void extract(std::size_t, sarnel::data::DeadPixel&, const sarnel::data::DeadPixel&,
                        AbstractExtractor::Ptr) {}
};

}  // namespace Poco::Data

namespace sarnel::data {

namespace {

constexpr std::size_t kLoginTimeoutSeconds = 60;
// How long a batch waits for another writer's lock on the file before it fails.
constexpr std::size_t kBusyTimeoutSeconds = 10;

Poco::Logger& logger() { return Poco::Logger::get("Application"); }

}  // namespace

std::vector<DeadPixel> parseDeadPixels(std::int64_t frameNumber, std::int64_t programId,
                                       const std::u16string& positions) {
    std::vector<DeadPixel> rows;
    core::forEachDeadPixelPair(positions, [&](std::uint16_t x, std::uint16_t y) {
        rows.push_back({frameNumber, x, y, programId});
    });
    return rows;
}

// The connector must be registered before a session can be created by its key; going through
// instance() ensures that.
DataPool::DataPool() { Poco::Data::SQLite::Connector::registerConnector(); }

DataPool& DataPool::instance() {
    static DataPool pool;
    return pool;
}

std::optional<Poco::Data::Session> DataPool::session(const std::string& connection) {
    Poco::Data::Session s(Poco::Data::SQLite::Connector::KEY, connection, kLoginTimeoutSeconds);
    if (s.isConnected()) {
        s.setConnectionTimeout(kBusyTimeoutSeconds);
        return s;
    }
    // The level is tested first, so the message is not built when warnings are off.
    if (logger().warning())
        logger::DelayedLogger::instance().log(
            "DataPool", Poco::Message::PRIO_WARNING,
            "Failed to connect to DB using connection string [" + connection + "].", __FILE__,
            __LINE__);
    return std::nullopt;
}

bool saveDeadPixels(std::optional<Poco::Data::Session>& session, const std::vector<DeadPixel>& rows,
                    const std::string& connection) {
    using namespace Poco::Data::Keywords;
    // An empty batch succeeds without opening the database, even if the file does not exist.
    if (rows.empty()) return true;
    try {
        if (!session) {
            // SQLite would create a missing file; the database belongs to the web application.
            std::error_code ec;
            // The connection string is used as a path here, so it has to be a plain file name.
            if (!std::filesystem::is_regular_file(connection, ec))
                throw Poco::FileNotFoundException(connection);
            session = DataPool::instance().session(connection);
            if (!session) return false;
        }
        // One transaction for the batch: either all its rows are stored or none.
        session->begin();
        // An input binding only reads the rows; Poco's vector binding wants them non-const.
        auto& bound = const_cast<std::vector<DeadPixel>&>(rows);
        *session << "INSERT INTO dead_pixels VALUES(:id, :frame_number, :x, :y, :program_id)",
            use(bound), now;
        session->commit();
        return true;
    } catch (const Poco::Exception& e) {
        logger().error("Error saving pixels to DB [" + connection + "][" + e.displayText() + "].");
        try {
            // The session outlives this call, so an open transaction must be ended or the next
            // begin() would fail. An error in the rollback itself is dropped, and the batch is
            // reported as failed either way.
            if (session && session->isTransaction()) session->rollback();
        } catch (const Poco::Exception&) {}
        return false;
    }
}

}  // namespace sarnel::data
