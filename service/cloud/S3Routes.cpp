/*
 * Puts a check of the request's side in front of the S3 file actions. Each handler asks whether
 * source or destination lies in S3 and passes the request on, or answers with unavailableAction().
 */
#include "cloud/S3Routes.h"

#include "cloud/S3FileActions.h"
#include "core/Dispatcher.h"
#include "core/Request.h"

#include <QMimeDatabase>

namespace sarnel::cloud {

core::ResponsePtr s3OnlyGetFile(core::Request& request) {
    return isS3Source(request) ? s3GetFile(request) : core::unavailableAction(request);
}

core::ResponsePtr s3OnlyGetFileReady(core::Request& request) {
    return isS3Source(request) ? s3GetFileReady(request) : core::unavailableAction(request);
}

core::ResponsePtr s3OnlyListFiles(core::Request& request) {
    if (!isS3Source(request)) return core::unavailableAction(request);
    // The filter accepts every name, so this route leaves nothing out of the listing.
    return s3ListFiles(request, [](const std::string&) { return true; });
}

core::ResponsePtr s3OnlyCopyFile(core::Request& request) {
    // One S3 side is enough here, so uploads, downloads and copies within S3 all pass; only a
    // request with neither side in S3 is turned away.
    if (!isS3Source(request) && !isS3Destination(request)) return core::unavailableAction(request);
    // Static, so the database object is made once, on the first copy.
    static const QMimeDatabase mimeTypes;
    const std::string type =
        mimeTypes.mimeTypeForFile(QString::fromStdString(request.filename())).name().toStdString();
    return s3CopyFile(request, request.filename(), type);
}

core::ResponsePtr s3OnlyMoveFile(core::Request& request) {
    if (!isS3Source(request) && !isS3Destination(request)) return core::unavailableAction(request);
    return s3MoveFile(request);
}

core::ResponsePtr s3OnlyCreateDirectory(core::Request& request) {
    return isS3Destination(request) ? s3CreateDirectory(request) : core::unavailableAction(request);
}

}  // namespace sarnel::cloud
