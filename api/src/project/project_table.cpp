// The project functions' view of the shared table, on top of the table's own access layer.
#include "project/project_table.h"

#include <cstring>

#include "platform/Utf.h"
#include "table/SharedTable.h"

namespace vontrix::project {

namespace {
// Gives the project functions references, plain indexes and text helpers over the shared table, so
// they need not handle its pointers and result codes. Lookups and slot changes go to the table
// layer, with -1 for failure. TableLock guards a span of such calls for as long as it is held.
VontrixSharedHeader g_noHeader{};  // stands in when the table could not be mapped
}

VontrixSharedHeader& header() {
    VontrixSharedHeader* h = table::header();
    return h ? *h : g_noHeader;
}

VontrixProjectSlot& slot(int index) { return *table::slotAt(index); }

int numSlots() { return table::numSlots(); }

int findSlot(const char* key, bool subStreams) {
    if (emptyKey(key)) return -1;
    return table::findSlot(key, subStreams);
}

int takeSlot() {
    int32_t index = -1;
    if (table::takeSlot(&index, table::TakeMode::NewProject) != VONTRIX_RESULT_OK) return -1;
    return index;
}

void freeSlot(int index) { table::clearSlot(index); }

std::string keyText(const char* key) {
    if (!key) return {};
    return std::string(key, strnlen(key, kKeySize));
}

void setKey(char* field, const char* key) {
    // Clearing first removes the tail of a longer old key, so key must not point into field. A key
    // filling the field has no terminator, which keyText allows for.
    std::memset(field, 0, kKeySize);
    if (key) std::memcpy(field, key, strnlen(key, kKeySize));
}

bool sameKey(const char* a, const char* b) { return std::strncmp(a, b, kKeySize) == 0; }

size_t wideLength(const char16_t* text, size_t maxChars) {
    return platform::u16Length(text, maxChars);
}

std::string toUtf8(const char16_t* text, size_t maxChars) {
    if (!text) return {};
    return platform::utf16ToUtf8(std::u16string_view(text, platform::u16Length(text, maxChars)));
}

std::u16string toWide(const std::string& text) { return platform::utf8ToUtf16(text); }

void setWide(char16_t* field, size_t fieldChars, const std::u16string& text) {
    std::memset(field, 0, fieldChars * sizeof(char16_t));
    platform::u16Copy(field, fieldChars, text);
}

std::string outputFolder(const VontrixProjectSlot& s) {
    std::string folder = toUtf8(s.output_folder, VONTRIX_FOLDER_CHARS);
    // Callers append a file name directly: "/out" becomes "/out/". An empty folder stays empty, as
    // a slash would turn it into the root.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

TableLock::TableLock() { acquire(); }
TableLock::~TableLock() { release(); }

void TableLock::acquire() {
    // Holds are not counted: a second acquire does nothing and one release ends the hold.
    if (!m_lock) m_lock.emplace();
}

void TableLock::release() { m_lock.reset(); }

}  // namespace vontrix::project
