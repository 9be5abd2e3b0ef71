/*
 * Answers a request to list files. listFiles hands S3 sources to the cloud side with the same name
 * filters, answers with the drives when the request names neither a file nor a repository root,
 * and otherwise starts a local walk. One Walk object carries the request, reply, filters and
 * visited folders through the recursion, in which listFolder and listEntry call each other.
 * Entries go into the reply as they are met, under the client's form of the path, while the disk
 * is read by the resolved server path.
 */
#include "storage/FileListing.h"

#include "cloud/S3FileActions.h"
#include "core/Dispatcher.h"
#include "core/Request.h"
#include "core/ResponseGetFiles.h"
#include "core/SecretMask.h"
#include "core/VAPIException.h"
#include "inspection/ImfHelper.h"
#include "inspection/ImgSequence.h"
#include "storage/FileActions.h"
#include "storage/FileInformation.h"
#include "storage/FilePaths.h"
#include "storage/SystemErrorText.h"

#include <Poco/Logger.h>
#include <Poco/StringTokenizer.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <dirent.h>
#include <sys/stat.h>

namespace sarnel::storage {

namespace fs = std::filesystem;
using core::Request;
using core::ResponsePtr;

namespace {

constexpr const char* kSource = "FileListing";

// File systems that hold no media: the kernel's own views and helpers.
const std::set<std::string> kPseudoFileSystems = {
    "autofs", "binfmt_misc", "bpf",        "cgroup",     "cgroup2",   "configfs", "debugfs",
    "devpts", "devtmpfs",    "efivarfs",   "fusectl",    "hugetlbfs", "mqueue",   "nsfs",
    "proc",   "pstore",      "rpc_pipefs", "securityfs", "selinuxfs", "sysfs",    "tracefs"};

// The request, reply and filters are held by reference and must outlive the walk. listFiles fills
// the fields by position, so a new or moved field changes that initializer too.
struct Walk {
    const Request& request;
    core::ResponseGetFiles& reply;
    const FileFilters& filters;
    PathSettings settings;
    bool filesWanted;
    bool foldersWanted;
    std::set<std::pair<dev_t, ino_t>> visited;  // folders walked: a symlink loop ends here
    std::unique_ptr<aux::Sidecar> sidecar;      // whose files are left out beside their main file
};

void listFolder(Walk& walk, const std::string& fullFolder, const std::string& folderText);

// An empty folder gives the bare name, so entries at the top of a repository root do not begin
// with a slash.
std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// Reads the whole folder and closes it before a name is handled, so a deep recursion does not hold
// one open directory per level.
std::vector<std::string> namesIn(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        const int error = errno;
        throw core::VAPIException(error, windowsErrorText(error));
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no fixed order. Sorting makes the reply repeatable and settles which frame of
    // a sequence is met first.
    std::sort(names.begin(), names.end());
    return names;
}

// Whether a folder met on the walk may be entered: inside the roots, not walked before.
bool mayEnter(Walk& walk, const std::string& full, const struct stat& st) {
    // An inode number is unique only within its file system, hence the pair with the device. A
    // folder reachable by two links is walked once, whichever path comes first.
    if (!walk.visited.insert({st.st_dev, st.st_ino}).second) return false;
    if (walk.settings.fileRoots.empty()) return true;
    try {
        // Called for its refusal only. A link inside a root may lead outside it; such a folder can
        // still be listed as an entry but is not opened.
        localPath(full, walk.settings);
        return true;
    } catch (const core::VAPIException&) {
        return false;
    }
}

// An IMF package folder is listed as its package's assets, nothing else.
void listPackage(Walk& walk, const std::string& fullFolder, const std::string& folderText) {
    const bool mime = walk.request.includeMime();
    const auto package = inspection::ImfHelper::instance().packageAssets(fullFolder, !mime);
    for (const auto& asset : package.assets)
        walk.reply.addPackageFile(
            joined(folderText, asset.path), folderText, asset.path,
            static_cast<std::uint64_t>(asset.size), false, package.packageId, asset.id,
            mime ? mimeTypeOf(true, fullFolder + "/" + asset.path) : asset.type);
}

// Lists the sequence a frame file belongs to; false when the file stands for no sequence.
bool listSequence(Walk& walk, const img::ImgSequence& sequence, const std::string& full,
                  const std::string& folderText) {
    walk.request.logger().trace("Processing image sequence file [" + full + "].", kSource,
                                __LINE__);
    const bool mime = walk.request.includeMime();
    // In single mode checkFolder writes the name that stands for the frames. A false result makes
    // listEntry treat the frame as an ordinary file.
    if (!img::ImgSequence::multiSequence()) {
        std::uint64_t size = 0;
        std::string name;
        if (!sequence.checkFolder(full, {}, 0, &size, &name, false)) return false;
        walk.reply.addFile(joined(folderText, name), folderText, name, 0, false,
                           mimeTypeOf(mime, full));
        return true;
    }
    const auto sequences = sequence.listSequenceFiles(full);
    const std::string folder = fs::path(full).parent_path().string();
    for (const auto& entry : sequences)
        walk.reply.addFile(joined(folderText, entry.prefix), folderText, entry.prefix,
                           static_cast<std::uint64_t>(entry.size), false,
                           mimeTypeOf(mime, folder + "/" + entry.prefix));
    return !sequences.empty();
}

// What became of one entry of a folder.
enum class Listed { Entry, WholeFolder };

// WholeFolder tells listFolder to drop the names that follow; entries added before it stay in the
// reply.
Listed listEntry(Walk& walk, const std::string& fullFolder, const std::string& folderText,
                 const std::string& name, bool inPackage) {
    const std::string full = fullFolder + "/" + name;
    const std::string entryPath = joined(folderText, name);
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder. A link whose target is gone is
    // described by lstat as the link itself. A name that fails both, such as a file deleted since
    // readdir, is left out.
    if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0) return Listed::Entry;
    const bool isDir = S_ISDIR(st.st_mode);
    if (!isDir && !walk.filters.passes(name)) return Listed::Entry;
    if (walk.filesWanted) {
        // The package or the sequence stands for the whole folder.
        if (inPackage) {
            // The first entry that is a folder or passes the filters triggers this; the assets
            // themselves are not filtered.
            listPackage(walk, fullFolder, folderText);
            return Listed::WholeFolder;
        }
        auto sequence = walk.request.disableImgSeqListing()
                            ? nullptr
                            : img::ImgSequence::createForPath(fs::path(full));
        if (S_ISREG(st.st_mode) && sequence && listSequence(walk, *sequence, full, folderText))
            return Listed::WholeFolder;
        if (!isDir && !(walk.sidecar && walk.sidecar->findMain(Poco::Path(full))))
            walk.reply.addFile(entryPath, folderText, name, static_cast<std::uint64_t>(st.st_size),
                               false, mimeTypeOf(walk.request.includeMime(), full));
    }
    if (isDir && walk.foldersWanted)
        walk.reply.addFile(entryPath, folderText, name, static_cast<std::uint64_t>(st.st_size),
                           true, "");
    // A files-only listing descends too. The nested call returns nothing, so a sequence found
    // below ends only the list of its own folder.
    if (isDir && walk.request.recursive() && mayEnter(walk, full, st))
        listFolder(walk, full, entryPath);
    return Listed::Entry;
}

void listFolder(Walk& walk, const std::string& fullFolder, const std::string& folderText) {
    // Looked up once per folder, not once per entry: the look-up reads the folder.
    const bool package = walk.filesWanted && inspection::ImfHelper::isImfPackage(fullFolder);
    // namesIn throws outside the try block. For a subfolder the exception lands in the parent's
    // loop, is logged there and costs only that folder's contents; for the starting folder it
    // reaches listFiles, which logs it and throws it on.
    for (const auto& name : namesIn(fullFolder)) {
        try {
            if (listEntry(walk, fullFolder, folderText, name, package) == Listed::WholeFolder)
                return;
        } catch (const core::VAPIException& e) {
            walk.request.logger().error("exception listing dir " + fullFolder + " : " +
                                            std::to_string(e.code()) + ":" + e.message(),
                                        kSource, __LINE__);
        } catch (const Poco::Exception& e) {
            walk.request.logger().error("exception listing dir " + fullFolder + " : " +
                                            e.className() + ":" + e.message() + ":" +
                                            e.displayText(),
                                        kSource, __LINE__);
        }
    }
}

void listDrives(const Request& request, core::ResponseGetFiles& reply) {
    const auto settings = pathSettings();
    std::vector<std::string> drives = settings.fileRoots;
    if (drives.empty()) drives = mountedFileSystems();
    (void)request;
    // Each root is copied to be trimmed: "/media/" becomes "/media", while "/" stays. The full
    // path serves as path and name, with no parent folder.
    for (auto drive : drives) {
        while (drive.size() > 1 && drive.back() == '/') drive.pop_back();
        reply.addFile(drive, "", drive, 0, true, "");
    }
}

// Decodes the octal escapes of the mount table: "/mnt/My\040Disk" becomes "/mnt/My Disk", since
// octal 040 is 32, a space.
std::string unescapeOctal(const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The length test comes first, so stoi is sure of three octal digits. A backslash without
        // them is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() &&
            field.substr(i + 1, 3).find_first_not_of("01234567") == std::string::npos) {
            text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

}  // namespace

// Empty parts are dropped, so ",*.mov,," adds one pattern. Repeated calls add to the list.
void FileFilters::add(std::vector<std::unique_ptr<Poco::Glob>>& list, const std::string& patterns) {
    Poco::StringTokenizer parts(
        patterns, ",", Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const auto& part : parts)
        list.push_back(std::make_unique<Poco::Glob>(part, Poco::Glob::GLOB_CASELESS));
}

void FileFilters::addIncludes(const std::string& patterns) { add(m_includes, patterns); }
void FileFilters::addExcludes(const std::string& patterns) { add(m_excludes, patterns); }

// Excludes win over includes, and without includes the rest passes. With "*.mov" included and
// "tmp*" excluded, "A.MOV" passes, "TMP1.mov" and "a.txt" do not.
bool FileFilters::passes(const std::string& name) const {
    for (const auto& glob : m_excludes)
        if (glob->match(name)) return false;
    if (m_includes.empty()) return true;
    for (const auto& glob : m_includes)
        if (glob->match(name)) return true;
    return false;
}

std::vector<std::string> mountedFileSystems() {
    std::set<std::string> points;
    std::ifstream table("/proc/self/mounts");
    std::string line;
    while (std::getline(table, line)) {
        // Columns are split before the mount point is decoded; the other way round, a space in its
        // name would cut it in two.
        std::istringstream fields(line);
        std::string device, point, type;
        if (!(fields >> device >> point >> type)) continue;
        if (kPseudoFileSystems.count(type)) continue;
        points.insert(unescapeOctal(point));
    }
    return {points.begin(), points.end()};
}

ResponsePtr listFiles(Request& request) {
    if (cloud::isS3Source(request)) {
        FileFilters filters;
        filters.addIncludes(request.filterIn());
        filters.addExcludes(request.filterOut());
        // filters is captured by reference and ends with this block, so the callback may be used
        // only during the call.
        return cloud::s3ListFiles(request,
                                  [&](const std::string& name) { return filters.passes(name); });
    }
    if (namesS3(request, false)) refuseS3(request, false);
    Poco::AutoPtr<core::ResponseGetFiles> reply(new core::ResponseGetFiles(request.replyStream()));
    if (request.filename().empty() && request.repositoryRoot().empty()) {
        listDrives(request, *reply);
        return reply;
    }
    FileFilters filters;
    filters.addIncludes(request.filterIn());
    filters.addExcludes(request.filterOut());
    // List type 1 gives files and folders, 2 files only, 3 folders only; another value adds no
    // entries.
    Walk walk{request,
              *reply,
              filters,
              pathSettings(),
              request.listType() == 1 || request.listType() == 2,
              request.listType() == 1 || request.listType() == 3,
              {},
              findSidecarHandler(request.sidecarType())};
    std::string folderText = request.filename();
    std::replace(folderText.begin(), folderText.end(), '\\', '/');
    while (folderText.size() > 1 && folderText.back() == '/') folderText.pop_back();
    const std::string& root = request.repositoryRoot();
    // With root "/media" and file name "show\day1\", folderText is "show/day1", the folder read is
    // "/media/show/day1", and its entries are named "show/day1/a.mov".
    const std::string full =
        localPath(root.empty() ? folderText : root + "/" + folderText, walk.settings);
    request.logger().information("path: " + core::maskUrlSecrets(folderText), kSource, __LINE__);
    struct stat st {};
    // Marks the starting folder as walked, so a link back to it is not entered. A failure is left
    // for namesIn to report.
    if (::stat(full.c_str(), &st) == 0) walk.visited.insert({st.st_dev, st.st_ino});
    try {
        listFolder(walk, full, folderText);
    } catch (const core::VAPIException& e) {
        request.logger().information("exception listing dir " +
                                         core::maskUrlSecrets(request.filename()) + " : " +
                                         std::to_string(e.code()) + ":" + e.message(),
                                     kSource, __LINE__);
        throw;
    }
    return reply;
}

}  // namespace sarnel::storage
