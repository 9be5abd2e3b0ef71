// Helper process of the table tests: it loads its own copy of the table code, attaches to the
// table of its namespace like any process of the system, does one thing and reports on stdout.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/SharedEvent.h"
#include "table/SharedTable.h"
#include "vontrix/strings.h"
#include "vontrix/table.h"

namespace {

using namespace vontrix;

void say(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// Keys fill their 40-byte field, zero-padded, without a terminator when 40 long.
void copyKey(char* field, const char* key) {
    const size_t n = strnlen(key, VONTRIX_KEY_SIZE);
    std::memcpy(field, key, n);
    std::memset(field + n, 0, VONTRIX_KEY_SIZE - n);
}

// take <key> [video sub GUID] [first audio sub GUID] [audio program GUID]
int take(int argc, char** argv) {
    table::GlobalLock lock;
    int32_t index = -1;
    if (table::takeSlot(&index, table::TakeMode::NewProject) != VONTRIX_RESULT_OK) {
        say("full");
        return 0;
    }
    VontrixProjectSlot* s = table::slotAt(index);
    copyKey(s->guid, argv[2]);
    copyKey(s->info.guid, argv[2]);
    auto* options = reinterpret_cast<char*>(s->decoding_options);
    if (argc > 3) copyKey(options + VONTRIX_DECODING_OPTIONS_VIDEO_SUB_GUID, argv[3]);
    if (argc > 4) copyKey(options + VONTRIX_DECODING_OPTIONS_AUDIO_SUB_GUIDS, argv[4]);
    if (argc > 5) copyKey(options + VONTRIX_DECODING_OPTIONS_AUDIO_PROGRAM_GUID, argv[5]);
    say("slot " + std::to_string(index));
    return 0;
}

// take-many <count> <prefix>: waits for the manual-reset event "start", then takes slots as
// fast as it can, without the global lock.
int takeMany(char** argv) {
    platform::SharedEvent* start = table::namedEvent("start", true);
    if (start == nullptr || !platform::waitEvent(start, 10000)) return 3;
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
        int32_t index = -1;
        if (table::takeSlot(&index, table::TakeMode::NewProject) != VONTRIX_RESULT_OK) {
            say("full");
            continue;
        }
        copyKey(table::slotAt(index)->guid,
                (std::string(argv[3]) + "-" + std::to_string(i)).c_str());
        say("slot " + std::to_string(index));
    }
    return 0;
}

// hold-lock <ms>: takes the global lock (waiting without limit), reports, keeps it.
int holdLock(char** argv) {
    Vontrix_SetWaitingTimoutInterval(60000);
    table::GlobalLock lock;
    say(lock.held() ? "held" : "not held");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
}

// stay <ms>: stays attached for a while.
int stay(char** argv) {
    say("attached");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
}

// The header values that a new table starts with, the slots in use and the feed counter.
int header() {
    const VontrixSharedHeader* h = table::header();
    if (h == nullptr) return 4;
    int used = 0;
    for (const VontrixProjectSlot& s : table::sharedTable()->slots)
        used += s.use_count != 0 ? 1 : 0;
    const uint8_t* ring = table::inputMapping();
    char text[256];
    std::snprintf(text, sizeof text,
                  "slots=%d wait=%u picq=%d hide=%u sdi=%u maxrun=%d used=%d ring=%d total=%lld",
                  h->num_of_slots, h->lock_wait_ms, h->pic_queue_size, h->hide_console, h->sdi_mode,
                  h->max_running_projects, used, ring != nullptr ? ring[0] : -1,
                  static_cast<long long>(h->feed.total_bytes));
    say(text);
    return 0;
}

// set-feed <n>: what a host feed would have written so far.
int setFeed(char** argv) {
    table::header()->feed.total_bytes = std::atoll(argv[2]);
    table::inputMapping()[0] = 7;
    return 0;
}

// log <path> <lines> <tag>: long lines, so that mixed writes would show.
int log(char** argv) {
    const std::string path = argv[2];
    const std::u16string wide(path.begin(), path.end());
    const int lines = std::atoi(argv[3]);
    const std::string padding(300, 'x');
    for (int i = 0; i < lines; ++i) {
        VontrixDebugOutput(wide.c_str(), u"%hs line %d %hs end", argv[4], i, padding.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "take" && argc > 2) return take(argc, argv);
    if (command == "take-many" && argc > 3) return takeMany(argv);
    if (command == "find" && argc > 3) {
        say(std::to_string(Vontrix_FindProjectSlot(argv[2], std::atoi(argv[3]))));
        return 0;
    }
    if (command == "hold-lock" && argc > 2) return holdLock(argv);
    if (command == "stay" && argc > 2) return stay(argv);
    if (command == "header") return header();
    if (command == "set-feed" && argc > 2) return setFeed(argv);
    if (command == "log" && argc > 4) return log(argv);
    std::fprintf(
        stderr, "usage: table_helper take|take-many|find|hold-lock|stay|header|set-feed|log ...\n");
    return 2;
}
