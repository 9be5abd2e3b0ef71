// The kit file: which cards and ports the simulated card set has and what each port plays.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CardKit.h"

namespace vontrix::platform {
namespace {

constexpr int32_t kMaxPortNumber = 255;
// One card more makes its line malformed, which empties the whole kit.
constexpr size_t kMaxCards = 1000;
// Equals the 1 MiB named in readKitFile()'s message; change both together.
constexpr off_t kMaxFileBytes = 1 << 20;
constexpr int64_t kMaxGapMs = 3'600'000;
constexpr int64_t kMaxBufferFrames = 1000;

bool parseInteger(const std::string& text, int64_t min, int64_t max, int64_t* out) {
    if (text.empty()) return false;
    // strtoll reports overflow only through errno and does not reset it, so a value left from an
    // earlier call would reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The end check refuses trailing text such as "12x". The output is written only on success.
    if (errno != 0 || *end != 0 || v < min || v > max) return false;
    *out = v;
    return true;
}

bool parseCaps(const std::string& text, std::vector<int32_t>* caps) {
    std::stringstream in(text);
    std::string name;
    // An empty name between commas is refused, as in "sdi,,asi", but a comma at the very end adds
    // no name and passes.
    while (std::getline(in, name, ',')) {
        if (name == "asi")
            caps->push_back(kCardKitCapAsi);
        else if (name == "sdi")
            caps->push_back(kCardKitCapSdi);
        else if (name == "hdsdi")
            caps->push_back(kCardKitCapHdSdi);
        else
            return false;
    }
    return !caps->empty();
}

bool parseDirection(const std::string& text, int32_t* flags) {
    if (text == "input")
        *flags = kCardKitFunctionInput;
    else if (text == "output")
        *flags = kCardKitFunctionOutput;
    else if (text == "both")
        *flags = kCardKitFunctionInput | kCardKitFunctionOutput;
    else
        return false;
    return true;
}

// Returns false for an unknown key or a bad value, which rejects the whole line. A key given twice
// keeps its last value.
bool parseCardKey(const std::string& key, const std::string& value, CardKitCard* card) {
    int64_t v = 0;
    if (key == "name") {
        card->name = value;
        return !value.empty() && value.size() < 40;
    }
    if (key == "serial") {
        if (!parseInteger(value, 1, INT64_MAX, &v)) return false;
        card->serial = v;
        return true;
    }
    // Selects the target of the plain integer keys, which share one range; an unknown key leaves
    // it null and fails before the value is parsed.
    int32_t* field = key == "type"       ? &card->typeNumber
                     : key == "category" ? &card->category
                     : key == "pci_slot" ? &card->pciSlot
                     : key == "firmware" ? &card->firmwareVersion
                     : key == "revision" ? &card->hardwareRevision
                                         : nullptr;
    if (field == nullptr || !parseInteger(value, 0, INT32_MAX, &v)) return false;
    *field = int32_t(v);
    return true;
}

bool parsePortKey(const std::string& key, const std::string& value, CardKitPort* port) {
    int64_t v = 0;
    if (key == "number") {
        if (!parseInteger(value, 1, kMaxPortNumber, &v)) return false;
        port->number = int32_t(v);
        return true;
    }
    if (key == "direction") return parseDirection(value, &port->functionFlags);
    if (key == "caps") return parseCaps(value, &port->caps);
    if (key == "capture") {
        // Repeated capture keys add up, and their order is the order of play. The other file keys
        // overwrite. A port refused for an empty value is discarded whole by parsePortLine(), so
        // storing first does no harm.
        port->captureFiles.push_back(value);
        return !value.empty();
    }
    if (key == "ts") {
        port->tsFile = value;
        return !value.empty();
    }
    if (key == "bitrate") {
        if (!parseInteger(value, 1, INT64_MAX, &v)) return false;
        port->tsBitRate = v;
        return true;
    }
    if (key == "output") {
        port->outputFile = value;
        return !value.empty();
    }
    if (key == "gap") {
        if (!parseInteger(value, 0, kMaxGapMs, &v)) return false;
        port->gapMs = int32_t(v);
        return true;
    }
    if (key == "frames") {
        if (!parseInteger(value, 1, kMaxBufferFrames, &v)) return false;
        port->bufferFrames = int32_t(v);
        return true;
    }
    return false;
}

// "word key=value key=value ..." into the word and its pairs.
bool splitLine(const std::string& line, std::string* word,
               std::vector<std::pair<std::string, std::string>>* pairs) {
    std::stringstream in(line);
    in >> *word;
    std::string token;
    while (in >> token) {
        // Only the first '=' splits, so a value may contain more: "capture=/a=b" gives key
        // "capture" and value "/a=b". Whitespace ends a token, so neither names nor paths can
        // contain spaces.
        const size_t eq = token.find('=');
        if (eq == std::string::npos || eq == 0) return false;
        pairs->emplace_back(token.substr(0, eq), token.substr(eq + 1));
    }
    return true;
}

bool parseCardLine(const std::vector<std::pair<std::string, std::string>>& pairs,
                   std::vector<CardKitCard>* cards) {
    CardKitCard card;
    for (const auto& [key, value] : pairs)
        if (!parseCardKey(key, value, &card)) return false;
    // The serial key accepts nothing below 1, so 0 or less here means the line did not give one.
    if (card.serial <= 0 || cards->size() >= kMaxCards) return false;
    // Devices attach and ports are held by serial, so two cards with the same one could not be
    // told apart.
    for (const CardKitCard& other : *cards)
        if (other.serial == card.serial) return false;
    // Done after the loop, so the type key may stand anywhere on the line.
    if (card.name.empty()) card.name = "DTA-" + std::to_string(card.typeNumber);
    cards->push_back(std::move(card));
    return true;
}

bool parsePortLine(const std::vector<std::pair<std::string, std::string>>& pairs,
                   std::vector<CardKitCard>* cards) {
    // A port belongs to the nearest card line above it, so one before the first card has no owner.
    if (cards->empty()) return false;
    CardKitPort port;
    for (const auto& [key, value] : pairs)
        if (!parsePortKey(key, value, &port)) return false;
    CardKitCard& card = cards->back();
    // Number, direction and at least one capability are required, and the number must be new on
    // this card so that CardKitCard::port() has one answer.
    if (port.number == 0 || port.functionFlags == 0 || port.caps.empty() ||
        card.port(port.number) != nullptr)
        return false;
    card.ports.push_back(std::move(port));
    return true;
}

std::string readKitFile(const char* path) {
    // Never block on a FIFO or read a device: only a regular file of sane size counts.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    std::string text;
    struct stat st {};
    // The check is made on the opened descriptor, not on the path, so it covers the very file that
    // is read.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileBytes) {
        text.resize(size_t(st.st_size));
        const ssize_t n = ::read(fd, text.data(), text.size());
        // Trims the text to what was read; an error gives empty text and thus no cards.
        text.resize(n > 0 ? size_t(n) : 0);
    } else {
        std::fprintf(stderr, "card kit: %s is not a regular file of at most 1 MiB\n", path);
    }
    close(fd);
    return text;
}

}  // namespace

int32_t CardKitCard::numPorts() const {
    int32_t n = 0;
    for (const CardKitPort& p : ports) n = p.number > n ? p.number : n;
    return n;
}

// The pointer leads into the card's own vector and is valid only until that vector changes or the
// card is destroyed.
const CardKitPort* CardKitCard::port(int32_t number) const {
    for (const CardKitPort& p : ports)
        if (p.number == number) return &p;
    return nullptr;
}

// All or nothing: one malformed line gives no cards at all and is copied to *bad, which is
// otherwise left untouched.
std::vector<CardKitCard> parseCardKit(const std::string& text, std::string* bad) {
    std::vector<CardKitCard> cards;
    std::stringstream in(text);
    std::string line;
    bool haveBackend = false;
    while (std::getline(in, line)) {
        // getline keeps the '\r' of a CRLF line end, which would otherwise stick to the last
        // value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::string word;
        std::vector<std::pair<std::string, std::string>> pairs;
        bool ok = splitLine(line, &word, &pairs);
        // The first line that is neither blank nor a comment must name the backend, before any
        // card or port.
        if (ok && !haveBackend) {
            // The rest of the text is not looked at, so a kit can be switched off with its cards
            // left in place.
            if (word == "backend=none") return {};
            ok = haveBackend = word == "backend=sim" && pairs.empty();
        } else if (ok) {
            ok = word == "card"   ? parseCardLine(pairs, &cards)
                 : word == "port" ? parsePortLine(pairs, &cards)
                                  : false;
        }
        if (!ok) {
            if (bad) *bad = line;
            return {};
        }
    }
    return cards;
}

std::vector<CardKitCard> loadCardKit() {
    const char* path = std::getenv("VONTRIX_CARDKIT_FILE");
    if (path == nullptr || *path == 0) return {};
    const std::string text = readKitFile(path);
    std::string bad;
    std::vector<CardKitCard> cards = parseCardKit(text, &bad);
    // Only a malformed line is reported here; a kit without cards, or with its backend set to
    // none, is a normal result.
    if (!bad.empty())
        std::fprintf(stderr, "card kit: %s: malformed line, no cards: %s\n", path, bad.c_str());
    return cards;
}

}  // namespace vontrix::platform
