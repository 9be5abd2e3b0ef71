/*
 * Finds numbered frame files on disk, groups them into sequences by name and works out a
 * sequence's size from the size of one frame. The handler chosen by extension does the work, and
 * splitName decides what belongs together by cutting a base name into prefix and frame number.
 * isValid goes through realPath and then asks checkFolder or listSequenceFiles, depending on a
 * process-wide multi-sequence switch that totalSize obeys too. Folder listings are sorted before
 * use, because grouping and summing need the frames of one prefix side by side.
 */
#include "inspection/ImgSequence.h"

#include "core/util/Utf16.h"
#include "projects/Log.h"

#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/Util/Application.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

namespace fs = std::filesystem;

namespace sarnel::img {

namespace {

constexpr const char* kSource = "ImgSequence";

Poco::Logger& logger() { return projects::applicationLogger(); }

// A name without a dot gives "". The name ".dpx" gives "dpx", where std::filesystem's own
// extension() would give nothing.
std::string extensionOf(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return Poco::icompare(a, b) == 0;
}

// The folder's entries in name order (byte order).
std::vector<fs::directory_entry> sortedEntries(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().native() < b.path().filename().native();
    });
    return entries;
}

// File names of the folder with the extension (any case) that begin with the prefix, sorted
// by their UTF-16 code units.
std::vector<std::string> framesOf(const fs::path& folder, const std::string& prefix,
                                  const std::string& extension) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        // The shortest possible match is prefix, dot and extension: for "clip_" and "dpx" that is
        // 5 + 1 + 3 = 9 characters.
        if (name.size() < prefix.size() + extension.size() + 1) continue;
        if (Poco::icompare(name.substr(0, prefix.size()), prefix) != 0) continue;
        if (!sameIgnoringCase(extensionOf(entry.path()), extension) ||
            name[name.size() - extension.size() - 1] != '.')
            continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return util::toUtf16(a) < util::toUtf16(b);
    });
    return names;
}

std::atomic<int>& multiSequenceState() {
    static std::atomic<int> state{-1};  // -1 not read yet
    return state;
}

}  // namespace

std::string baseName(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.substr(0, name.rfind('.'));
}

std::unique_ptr<ImgSequence> ImgSequence::create(const std::string& path) {
    return createForPath(fs::path(path));
}

std::unique_ptr<ImgSequence> ImgSequence::createForPath(const fs::path& path) {
    // Each handler compares the whole extension, so "tif" and "tiff" cannot be confused and the
    // order of the array does not matter.
    std::unique_ptr<ImgSequence> candidates[] = {
        std::make_unique<DpxImg>(), std::make_unique<TiffImg>(), std::make_unique<TifImg>(),
        std::make_unique<ExrImg>()};
    for (auto& candidate : candidates)
        if (candidate->hasExtension(path)) return std::move(candidate);
    return nullptr;
}

bool ImgSequence::hasExtension(const fs::path& path) const {
    return sameIgnoringCase(extensionOf(path), extension());
}

const std::regex& ImgSequence::namePattern() {
    // The prefix takes at least one character and leaves the last run of digits to the number:
    // "clip_0001" splits into "clip_" and "0001", "a1b22" into "a1b" and "22". A name made only of
    // digits gives its first one to the prefix, so "0001" becomes "0" and "001". Text without
    // digits may follow the number and is dropped.
    static const std::regex pattern(R"(^(.+?)(\d+)\D*$)",
                                    std::regex::ECMAScript | std::regex::optimize);
    return pattern;
}

bool ImgSequence::splitName(const std::string& name, std::string* prefix, std::int32_t* number) {
    std::smatch match;
    if (!std::regex_match(name, match, namePattern())) return false;
    // Parsed before the outputs are written, so a number that is too large throws and leaves both
    // of them unchanged.
    const unsigned value = Poco::NumberParser::parseUnsigned(match[2].str());
    *prefix = match[1].str();
    *number = static_cast<std::int32_t>(value);
    return true;
}

// The names must be sorted, since each change of prefix starts a new group and a prefix that came
// back later would get a second entry. Only the first file of a group is measured: three frames
// whose first has 1000 bytes add up to 1000, 2000, then 3000.
std::vector<SequenceEntry> ImgSequence::groupSequences(const std::vector<std::string>& names,
                                                       const fs::path& folder) const {
    std::vector<SequenceEntry> result;
    SequenceEntry current;
    std::int32_t expected = 0;
    std::int64_t firstSize = 0;
    for (const auto& name : names) {
        std::string prefix;
        std::int32_t number = 0;
        if (!splitName(baseName(name), &prefix, &number)) continue;
        if (prefix != current.prefix) {
            SARNEL_LOG(logger(), information, kSource, "Found new sequence: [" + prefix + "].");
            expected = number;
            firstSize = static_cast<std::int64_t>(fs::file_size(folder / name));
            // An empty prefix means that no group is open yet, because splitName never yields one.
            if (!current.prefix.empty()) result.push_back(current);
            current = {firstSize, prefix};
        } else {
            current.size += firstSize;
        }
        // A gap is only logged: after frames 1 and 2, frame 4 meets an expected 3 but still adds
        // its share to the size.
        if (number != expected)
            SARNEL_LOG(logger(), warning, kSource, "Sequence number not continuous.");
        ++expected;
    }
    // No later change of prefix pushes the last group, so it is added here. Without any usable
    // name this adds one entry of size 0 with an empty prefix.
    result.push_back(current);
    return result;
}

std::vector<SequenceEntry> ImgSequence::listSequenceFiles(const std::string& path) const {
    try {
        const fs::path folder = fs::path(path).parent_path();
        return groupSequences(framesOf(folder, "", extension()), folder);
    } catch (...) {
        SARNEL_LOG(logger(), error, kSource, "Exception iterating!!!");
        return {};
    }
}

std::string ImgSequence::realPath(const std::string& text) const {
    const fs::path path(text);
    const fs::path folder = path.parent_path();
    const std::string ext = extension();
    if (folder.empty()) {
        SARNEL_LOG(logger(), warning, kSource,
                   "Real image sequence [" + ext + "] file name path invalid [" + text + "].");
        return {};
    }
    if (!fs::is_directory(folder)) {
        SARNEL_LOG(logger(), warning, kSource,
                   "Real image sequence [" + ext +
                       "] file name path does not contain parent DIR [" + text + "].");
        return {};
    }
    // A numbered frame is looked for first, a file with the same base name second: "clip_.dpx"
    // finds "clip_0001.dpx" in the first loop, while a path that already names that frame gets it
    // from the second. The first hit is the lowest by name, not by number, so "clip_10" comes
    // before "clip_9".
    const std::string base = baseName(path);
    const auto entries = sortedEntries(folder);
    for (const auto& entry : entries) {
        if (!entry.is_regular_file()) continue;
        std::string prefix;
        std::int32_t number = 0;
        // The second form lets "clip.dpx" stand for "clip.0001.dpx", whose prefix is "clip." with
        // the dot.
        if (splitName(baseName(entry.path()), &prefix, &number) &&
            (prefix == base || prefix == base + ".")) {
            SARNEL_LOG(logger(), debug, kSource,
                       "Real image sequence [" + ext + "] file name found as: [" +
                           entry.path().string() + "].");
            return entry.path().string();
        }
    }
    for (const auto& entry : entries) {
        if (entry.is_regular_file() && baseName(entry.path()) == base) {
            SARNEL_LOG(logger(), debug, kSource,
                       "No image sequence [" + ext + "] file name found, using: [" +
                           entry.path().string() + "].");
            return entry.path().string();
        }
    }
    SARNEL_LOG(logger(), warning, kSource,
               "Real image sequence [" + ext + "] file name not found using [" + text + "].");
    return {};
}

bool ImgSequence::checkFolder(const fs::path& path, const std::vector<fs::directory_entry>& entries,
                              std::size_t from, std::uint64_t* size, std::string* sequenceName,
                              bool sum) const {
    try {
        *size = 0;
        std::string prefix;
        std::int32_t number = 0;
        if (!splitName(baseName(path), &prefix, &number)) return false;
        // Cutting at the dot keeps it from being doubled: "clip." becomes "clip.dpx", while
        // "clip_" becomes "clip_.dpx". A prefix whose only dot comes first stays whole, as cutting
        // would leave nothing.
        const auto dot = prefix.rfind('.');
        *sequenceName = (dot == std::string::npos || dot == 0 ? prefix : prefix.substr(0, dot)) +
                        "." + extension();
        if (!sum) return true;
        std::uint64_t frameSize = 0;
        fs::path firstFrame;
        // Relies on name order: the run ends at the first name with another prefix. Files of the
        // same prefix but another extension are passed over without ending it. Five frames whose
        // first has 100 bytes give 500.
        for (std::size_t i = from; i < entries.size(); ++i) {
            std::string entryPrefix;
            if (!splitName(baseName(entries[i].path()), &entryPrefix, &number) ||
                entryPrefix != prefix)
                break;
            if (!hasExtension(entries[i].path())) continue;
            if (firstFrame.empty()) firstFrame = entries[i].path();
            if (frameSize == 0) frameSize = fs::file_size(firstFrame);
            *size += frameSize;
        }
        return true;
    } catch (const fs::filesystem_error& e) {
        SARNEL_LOG(logger(), error, kSource,
                   std::string("Poco system exception ") + e.what() + ":" + e.what() + " :" +
                       std::to_string(e.code().value()));
    } catch (const Poco::Exception& e) {
        SARNEL_LOG(logger(), error, kSource,
                   "Poco exception " + e.message() + ":" + e.displayText());
    } catch (...) {
        SARNEL_LOG(logger(), error, kSource, "Image sequence processing error!");
    }
    return false;
}

std::uint64_t ImgSequence::totalSize(const fs::path& path) const {
    const fs::path folder = path.parent_path();
    if (multiSequence()) {
        std::string prefix;
        std::int32_t number = 0;
        if (!splitName(baseName(path), &prefix, &number)) return 0;
        const auto groups = groupSequences(framesOf(folder, prefix, extension()), folder);
        return groups.empty() ? 0 : static_cast<std::uint64_t>(groups.front().size);
    }
    const std::string base = baseName(path);
    const auto entries = sortedEntries(folder);
    // Summing starts at the entry with the path's base name, so earlier frames do not count: given
    // clip_0003 in a run from 1 to 5, three frames are summed.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].is_regular_file() || baseName(entries[i].path()) != base) continue;
        std::uint64_t size = 0;
        std::string name;
        if (!checkFolder(path, entries, i, &size, &name, true))
            SARNEL_LOG(logger(), debug, kSource,
                       "File size for file [" + path.string() + "] not found.");
        return size;
    }
    return 0;
}

bool ImgSequence::isValid(const std::string& path) const {
    if (!hasExtension(fs::path(path))) return false;
    const std::string real = realPath(path);
    if (real.empty()) return false;
    if (!multiSequence()) {
        std::uint64_t size = 0;
        std::string name;
        // With the sum off the entries are not read, so the empty list is enough; the call only
        // tells whether the found name splits.
        return checkFolder(fs::path(real), {}, 0, &size, &name, false);
    }
    // Here the path must name the prefix itself: "clip_.dpx" matches the group "clip_", but
    // "clip_0001.dpx" matches none, although the single-sequence branch accepts it.
    const std::string base = baseName(fs::path(path));
    for (const auto& sequence : listSequenceFiles(real))
        if (sequence.prefix == base) return true;
    return false;
}

void ImgSequence::writeInfo(const std::string& path, Poco::JSON::Handler& handler) const {
    const bool valid = isValid(path);  // before the object opens: it may throw
    handler.startObject();
    handler.key("type");
    handler.value(std::string(documentType()));
    handler.key("valid");
    handler.value(valid);
    handler.endObject();
}

bool ImgSequence::multiSequence() {
    auto& state = multiSequenceState();
    int value = state.load();
    if (value < 0) {
        try {
            // The presence of the key counts, not its value. The answer is stored, so later
            // changes to the configuration have no effect.
            value = Poco::Util::Application::instance().config().has("imgmulti_sequence") ? 1 : 0;
        } catch (const Poco::Exception&) {
            value = 0;  // no application
        }
        state.store(value);
    }
    return value == 1;
}

void ImgSequence::setMultiSequence(bool multi) { multiSequenceState().store(multi ? 1 : 0); }

}  // namespace sarnel::img
