// The log cipher against an independent OpenSSL decryption, and the delayed logger's order,
// time stamps, file names and its synchronous flush at shut-down.
#include "LogDecipher.h"
#include "logger/DelayedLogger.h"
#include "logger/LogCipher.h"

#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using sarnel::logger::DelayedLogger;
using sarnel::logger::LogCipher;

namespace {

// Both directions run on the same passphrase and salt, but pt::decipherField receives them as
// arguments and never sees the LogCipher object, so a mistake in key derivation or framing cannot
// cancel itself out.
TEST(LogCipher, IndependentDecryptionRecoversEveryField) {
    const std::string passphrase = "fifteen bytes!!";
    const std::string salt(60, '\x5c');
    const std::string texts[] = {
        "a",
        std::string(16, 'b'),  // exactly one block: a whole block of padding follows
        "Failed to connect to DB using connection string [host=db;user=qc].",
        "Prüfung \xe2\x9c\x93 of UTF-8 bytes",
        std::string(5000, 'z'),
    };
    LogCipher cipher(passphrase, salt);
    for (const auto& text : texts) {
        const std::string framed = cipher.encipherFramed(text);
        // The cuts at 10 and 6 characters also pin the marker lengths, because a marker of another
        // length could not equal the piece.
        EXPECT_EQ(framed.substr(0, 10), LogCipher::kOpenMarker);
        EXPECT_EQ(framed.substr(framed.size() - 6), LogCipher::kCloseMarker);
        EXPECT_EQ(framed.find('\n'), std::string::npos);
        EXPECT_EQ(framed, cipher.encipherFramed(text)) << "fixed key and IV";
        EXPECT_EQ(pt::decipherField(framed, passphrase, salt), text);
        EXPECT_THROW(pt::decipherField(framed, passphrase + "x", salt), std::runtime_error);
    }
    // Empty text gets no markers at all. plain() and the empty row of the delayed logger test rely
    // on this.
    EXPECT_EQ(cipher.encipherFramed(""), "");
    // A salt of other bytes beyond the eighth gives another key: every byte is folded in.
    std::string otherSalt = salt;
    // Index 59 is the last of the 60 salt bytes and the 59 before it stay equal, so the result
    // differs only if the derivation reads to the very end.
    otherSalt[59] = 'q';
    EXPECT_NE(LogCipher(passphrase, otherSalt).encipherFramed("a"), cipher.encipherFramed("a"));
}

TEST(LogCipher, BuiltInSecretsServeTheProcessCipher) {
    const auto passphrase = LogCipher::builtInPassphrase();
    const auto salt = LogCipher::builtInSalt();
    EXPECT_EQ(passphrase.size(), 15u);
    EXPECT_EQ(salt.size(), 60u);
    EXPECT_EQ(pt::decipherField(LogCipher::instance().encipherFramed("x"), passphrase, salt), "x");
}

// Stands at the end of the logging chain and keeps what arrives. The lock lets the test poll
// messages() while delayed lines are still coming in through log().
class CollectingChannel : public Poco::Channel {
  public:
    void log(const Poco::Message& message) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_messages.push_back(message);
    }
    // The copy is made under the lock, so the caller can index it while the channel goes on
    // growing.
    std::vector<Poco::Message> messages() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_messages;
    }

  private:
    std::mutex m_lock;
    std::vector<Poco::Message> m_messages;
};

std::string plain(const std::string& field) {
    return field.empty()
               ? field
               : pt::decipherField(field, LogCipher::builtInPassphrase(), LogCipher::builtInSalt());
}

// One test: the shut-down at its end is for the life of the process.
TEST(DelayedLogger, KeepsOrderTimesAndFilesAndLosesNothingAtShutDown) {
    Poco::AutoPtr<CollectingChannel> channel(new CollectingChannel);
    auto& target = Poco::Logger::get("Application");
    target.setChannel(channel);
    // Poco gives more severe priorities lower numbers, so this level passes information, warning
    // and error, and drops debug.
    target.setLevel(Poco::Message::PRIO_INFORMATION);
    auto& delayed = DelayedLogger::instance();

    struct Call {
        const char* file;
        std::string text;
        Poco::Message::Priority priority;
        std::string logged;  // what the log must hold; empty text: dropped by the level
    };
    // A row with "-" expects no message, while the row with empty text still expects one. Six
    // calls therefore give five messages. The last row also expects the password inside the URL to
    // be masked.
    const std::vector<Call> calls = {
        {"storage/Database.cpp", "Failed to connect [db1]", Poco::Message::PRIO_WARNING,
         "Failed to connect [db1]"},
        {"batch/Queue.cpp", "same text", Poco::Message::PRIO_INFORMATION, "same text"},
        {"storage/Database.cpp", "same text", Poco::Message::PRIO_ERROR, "same text"},
        {"batch/Queue.cpp", "", Poco::Message::PRIO_INFORMATION, ""},
        {"batch/Queue.cpp", "below the level", Poco::Message::PRIO_DEBUG, "-"},
        {"storage/Database.cpp", "get s3://key:hidden@bucket/a.mxf now", Poco::Message::PRIO_ERROR,
         "get s3://key:******@bucket/a.mxf now"},
    };
    std::vector<Poco::Timestamp> before, after;
    // Each call is bracketed by two time stamps, and the 30 ms pause keeps the brackets apart, so
    // a message stamped at the flush would fall outside its own bracket.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        before.emplace_back();
        delayed.log("Caller" + std::to_string(i), calls[i].priority, calls[i].text, calls[i].file,
                    static_cast<int>(100 + i));
        after.emplace_back();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // The pauses add up to at least 180 ms, so the logger's delay has to be longer than that for
    // this check to hold.
    EXPECT_TRUE(channel->messages().empty()) << "written later, not by the call";

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (channel->messages().size() < calls.size() - 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto messages = channel->messages();
    // Must be an ASSERT, since the loop below indexes messages without a bounds check.
    ASSERT_EQ(messages.size(), calls.size() - 1);

    std::size_t m = 0;
    std::map<std::string, std::string> fileNames;  // enciphered name of each file
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].logged == "-") continue;
        // m moves only for rows that were logged: after the dropped row 4, row 5 is compared with
        // messages[4].
        const auto& message = messages[m++];
        SCOPED_TRACE(calls[i].text);
        EXPECT_EQ(message.getSource(), "Caller" + std::to_string(i)) << "order and source";
        EXPECT_EQ(message.getPriority(), calls[i].priority);
        EXPECT_EQ(message.getSourceLine(), static_cast<int>(100 + i));
        EXPECT_GE(message.getTime(), before[i]) << "time of the call, not of the flush";
        EXPECT_LE(message.getTime(), after[i]);
        EXPECT_EQ(plain(message.getText()), calls[i].logged);
        const std::string file = message.getSourceFile();
        EXPECT_EQ(plain(file), calls[i].file);
        // emplace leaves an existing entry alone and returns it, so later messages are compared
        // with the name first seen for that file.
        auto known = fileNames.emplace(calls[i].file, file).first;
        EXPECT_EQ(known->second, file) << "one enciphered name per file";
    }
    EXPECT_NE(fileNames["storage/Database.cpp"], fileNames["batch/Queue.cpp"]);
    EXPECT_EQ(messages[1].getText(), messages[2].getText()) << "same text, same cipher text";

    // Shut-down right after logging: the lines are written before it returns.
    delayed.log("Last", Poco::Message::PRIO_ERROR, "last before stop", "a.cpp", 1);
    delayed.log("Last", Poco::Message::PRIO_ERROR, "very last before stop", "a.cpp", 2);
    delayed.shutdown();
    // Read without polling, because shutdown() itself must have written both lines.
    auto afterStop = channel->messages();
    ASSERT_EQ(afterStop.size(), messages.size() + 2);
    EXPECT_EQ(plain(afterStop[afterStop.size() - 2].getText()), "last before stop");
    EXPECT_EQ(plain(afterStop.back().getText()), "very last before stop");
    delayed.log("After", Poco::Message::PRIO_ERROR, "after stop", "a.cpp", 3);
    afterStop = channel->messages();
    EXPECT_EQ(plain(afterStop.back().getText()), "after stop") << "written at once";
    // Poco keeps the logger registered beyond this test, so its hold on the channel is released
    // here.
    target.setChannel(nullptr);
}

}  // namespace
