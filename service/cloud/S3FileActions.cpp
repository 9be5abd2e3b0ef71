/*
 * Answers file requests whose side lies in S3 by turning each into S3Helper calls and the outcome
 * into a reply. Single objects go through addObjectEntry, while listings walk the folder tree in
 * listPrefix, which calls itself for subfolders and fills one reply under one shared ListBudget.
 * Helpers are built from credentials for the source or the destination side, for a listing anew at
 * each folder level. A failed upload or folder creation throws, whereas a missing object still
 * gets its entry.
 */
#include "cloud/S3FileActions.h"

#include "cloud/AwsCredentialHelper.h"
#include "cloud/CloudLog.h"
#include "cloud/S3Helper.h"
#include "cloud/S3Location.h"
#include "core/ConnectionDeadlines.h"
#include "core/Request.h"
#include "core/VAPIException.h"

#include <algorithm>

namespace sarnel::cloud {

namespace {

constexpr const char* kSource = "S3FileActions.cpp";

// The entry of the request's object in the reply; true when HeadObject found it.
bool addObjectEntry(core::Request& request, core::ResponseGetFiles& reply) {
    auto credentials = AwsCredentialHelper::create(request, AwsCredentialHelper::Source);
    S3Helper s3(*credentials);
    const std::string url = credentials->url();
    const S3Location where = splitS3Url(url);
    // A successful HEAD is cached by S3Helper, so size and mimeType below normally answer from
    // this one exchange. A failure is not cached: they ask again, and if that fails too, the entry
    // gets size 0 and no MIME type.
    const auto outcome = s3.headObject(where.bucket, where.key);
    const std::int64_t size = s3.size(where.bucket, where.key);
    const std::string mime = request.includeMime() ? s3.mimeType(where.bucket, where.key) : "";
    std::string filepath = request.filename();
    std::replace(filepath.begin(), filepath.end(), '\\', '/');
    // The name comes from the URL, not from the request's filename. A URL ending in
    // "/docs/report.v2.pdf" gives "report.v2.pdf", which the last dot cuts to "report.v2"; without
    // a dot both texts are the same.
    const std::string name = url.substr(url.rfind('/') + 1);
    const auto dot = name.rfind('.');
    reply.addFile(filepath, dot == std::string::npos ? name : name.substr(0, dot), name,
                  static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0)), false, mime);
    return outcome->success;
}

// The root as a folder: with one trailing "/" unless empty.
std::string folderOf(const std::string& root) {
    return root.empty() || root.back() == '/' ? root : root + "/";
}

// Joins without doubling the slash: "docs" and "docs/" with "a.txt" both give "docs/a.txt". An
// empty folder gives the bare name, so no leading slash appears.
std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// What one recursive listing may cost: an endpoint that answers every folder with a deeper
// one, or with endless entries, would otherwise grow the reply until memory runs out.
struct ListBudget {
    static constexpr int kMaxDepth = 64;                      // folder levels below the root
    static constexpr std::size_t kMaxEntries = 200000;        // entries in the reply
    static constexpr std::size_t kMaxReplyBytes = 64u << 20;  // the reply's texts together
    static constexpr std::size_t kEntryOverhead = 96;         // JSON keys and values per entry
    std::size_t entries = 0;
    std::size_t bytes = 0;

    // Counts first and checks afterwards, so entry 200000 still passes and entry 200001 throws.
    // The path "a/b.txt" with the name "b.txt" costs 96 + 2 * 7 + 5 = 115 bytes.
    void spend(const std::string& path, const std::string& name) {
        ++entries;
        bytes += kEntryOverhead + 2 * path.size() + name.size();
        if (entries > kMaxEntries)
            throw core::VAPIException(
                1, "S3 listing has more than " + std::to_string(kMaxEntries) + " entries");
        if (bytes > kMaxReplyBytes)
            throw core::VAPIException(1, "S3 listing reply would exceed " +
                                             std::to_string(kMaxReplyBytes >> 20) + " MiB");
    }
};

// Lists one folder level and goes depth first, adding a folder's own entry before its contents.
// The prefix is relative to the root. Reply and budget are passed down by reference, so the limits
// hold for the whole tree.
void listPrefix(core::ResponseGetFiles& reply, const std::string& root, const std::string& prefix,
                const std::function<bool(const std::string&)>& passes, core::Request& request,
                ListBudget& budget, int depth) {
    const bool top = depth == 0;
    // The requested prefix has depth 0, so depth 64 is still listed and depth 65 throws.
    if (depth > ListBudget::kMaxDepth)
        throw core::VAPIException(1, "S3 listing deeper than " +
                                         std::to_string(ListBudget::kMaxDepth) + " folder levels");
    if (core::clientGone()) throw core::VAPIException(1, "Client closed the connection");
    const std::int32_t listType = request.listType();
    // Type 1 wants files and folders, 2 only files, 3 only folders; with another value the walk
    // still runs but adds nothing.
    const bool wantFiles = listType == 1 || listType == 2;
    const bool wantFolders = listType == 1 || listType == 3;
    auto credentials = AwsCredentialHelper::create(request, AwsCredentialHelper::Source);
    S3Helper s3(*credentials);
    const std::string url = folderOf(root) + prefix;
    const S3Location where = splitS3Url(url);
    // The helper stops fetching pages once it holds more entries than this. The surplus makes the
    // budget throw below, so a cut listing is not passed off as complete.
    const auto records = s3.list(where.bucket, where.key, ListBudget::kMaxEntries);
    if (!records) {
        if (top) throw core::VAPIException(1, "Failed to list S3 folder [" + url + "]");
        return;  // logged by the listing
    }
    for (const auto& record : *records) {
        const std::string entryPath = joined(prefix, record.filename);
        // Charged before the filters, so entries that are left out of the reply count too.
        budget.spend(entryPath, record.filename);
        if (record.is_dir) {
            if (wantFolders)
                reply.addFile(entryPath, request.filename(), record.filename, record.size, true,
                              "");
            // Descends even when folders are not wanted, since the files below them may be. The
            // name filter applies to files only and does not prune folders.
            if (request.recursive())
                listPrefix(reply, root, entryPath, passes, request, budget, depth + 1);
            continue;
        }
        if (!passes(record.filename) || !wantFiles) continue;
        std::string mime;
        if (request.includeMime()) {
            const S3Location object = splitS3Url(folderOf(root) + entryPath);
            mime = s3.mimeType(object.bucket, object.key);
        }
        reply.addFile(entryPath, request.filename(), record.filename, record.size, false, mime);
    }
}

}  // namespace

bool isS3Source(const core::Request& request) {
    return request.isRepositoryType(core::RepositoryType::S3, false);
}

bool isS3Destination(const core::Request& request) {
    return request.isRepositoryType(core::RepositoryType::S3, true);
}

core::ResponsePtr s3GetFile(core::Request& request) {
    // AutoPtr takes over the new object's first reference, so the reply is freed if the helper
    // throws.
    Poco::AutoPtr<core::ResponseGetFiles> reply(new core::ResponseGetFiles(request.replyStream()));
    addObjectEntry(request, *reply);
    return reply;
}

core::ResponsePtr s3GetFileReady(core::Request& request) {
    Poco::AutoPtr<core::ResponseGetFiles> reply(new core::ResponseGetFiles(request.replyStream()));
    // An object is complete once it exists: S3 shows no object before its upload ends.
    if (addObjectEntry(request, *reply) && !reply->markSingleReady())
        CLOUD_LOG(warning, kSource,
                  "Failed to set file ready [" + request.filename() + "]-[" + request.id() + "].");
    return reply;
}

core::ResponsePtr s3ListFiles(core::Request& request,
                              const std::function<bool(const std::string&)>& passes) {
    Poco::AutoPtr<core::ResponseGetFiles> reply(new core::ResponseGetFiles(request.replyStream()));
    // One budget serves the whole request; a fresh one per level would let a wide tree grow
    // without bound.
    ListBudget budget;
    listPrefix(*reply, request.repositoryRoot(), request.filename(), passes, request, budget, 0);
    return reply;
}

core::ResponsePtr s3CopyFile(core::Request& request, const std::string& localSource,
                             const std::string& contentType) {
    if (isS3Source(request)) {
        CLOUD_LOG(debug, kSource, "Copy file not supported for cloud sources");
        throw core::VAPIException(-1, "Copy file not supported for cloud sources");
    }
    auto credentials = AwsCredentialHelper::create(request, AwsCredentialHelper::Destination);
    S3Helper s3(*credentials);
    const S3Location where = splitS3Url(credentials->url());
    // The helper logs the cause and returns only false, so the exception text stays general.
    if (!s3.upload(localSource, where.bucket, where.key, contentType, {}))
        throw core::VAPIException(1, "Failed to upload to S3.");
    return core::ResponsePtr(new core::Response(request.replyStream()));
}

core::ResponsePtr s3MoveFile(core::Request&) {
    CLOUD_LOG(debug, kSource, "Move file not supported for cloud sources");
    throw core::VAPIException(-1, "Move file not supported for cloud sources");
}

core::ResponsePtr s3CreateDirectory(core::Request& request) {
    auto credentials = AwsCredentialHelper::create(request, AwsCredentialHelper::Destination);
    S3Helper s3(*credentials);
    const S3Location where = splitS3Url(credentials->url());
    if (!s3.createFolder(where.bucket, where.key))
        throw core::VAPIException(0, "Failed to create folder");
    return core::ResponsePtr(new core::Response(request.replyStream()));
}

}  // namespace sarnel::cloud
