/*
 * Computes short fingerprints of files by MD5 over samples of their content, so that large files
 * need few reads. OstrelleHash opens a local file below its root and passes it to Rivulet::digest,
 * which picks the sampling scheme by version; toVersionedString then adds a prefix that tells the
 * schemes apart. S3Hash asks the S3 helper for the object's ETag instead. Both hash methods report
 * failure as an empty string. The sampled offsets, the version numbers and the prefixes together
 * define the result: changing one makes new values differ from stored ones.
 */
#include "storage/FileHash.h"

#include "cloud/S3Helper.h"
#include "cloud/S3Location.h"
#include "core/VAPIException.h"
#include "storage/FilePaths.h"

#include <Poco/Logger.h>

#include <QCryptographicHash>
#include <QFile>
#include <QtDebug>

#include <filesystem>
#include <sys/stat.h>

namespace sarnel::storage {

namespace Rivulet {

// The prefix is not the version number: version 1 is bare hex, 2 gives "1:" and 4 gives "2:".
// Another version in a valid hash ends the process through qFatal.
std::string Hash::toVersionedString() const {
    if (!isValid()) return {};
    switch (version) {
        case 1:
            return hex;
        case 2:
            return "1:" + hex;
        case 4:
            return "2:" + hex;
        default:
            qFatal("invalid hash version in Rivulet::Hash::toVersionedString: %d", version);
    }
    return {};
}

// Adds exactly n bytes from the current position or nothing at all; a short read fails, so a
// digest is not built from a partial block.
bool readIntoHash(QCryptographicHash& state, QIODevice& device, std::int64_t n) {
    // Taken before the read moves it, for the warning below.
    const qint64 position = device.pos();
    const QByteArray bytes = device.read(n);
    if (bytes.size() == n) {
        state.addData(bytes);
        return true;
    }
    qWarning() << "digest: i/o error - failed to read requested bytes";
    qWarning() << "    pos:" << position;
    qWarning() << "  bytes:" << n;
    qWarning() << "   size:" << device.size();
    qWarning() << "   read:" << bytes.size();
    qWarning() << "  error:" << device.errorString();
    return false;
}

// Hashes from the current position, so the device must stand at its start. Up to 4096 bytes are
// hashed whole; beyond that the first and last 2048 are used. For 10000 bytes these are 0 to 2047
// and 7952 to 9999.
std::string digestV0(QIODevice& device) {
    if (!device.isOpen()) {
        qWarning() << "digestV0: i/o error - device was not open";
        return {};
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    const qint64 size = device.size();
    if (size <= 4096) {
        md5.addData(device.readAll());
    } else {
        if (!readIntoHash(md5, device, 2048)) return {};
        if (!device.seek(size - 2048)) {
            qWarning() << "digestV0:failed to seek to near end of file";
            return {};
        }
        if (!readIntoHash(md5, device, 2048)) return {};
    }
    return md5.result().toHex().toStdString();
}

// The unit u scales the thresholds and samples. With u = 4096, files up to 98304 bytes are hashed
// whole; larger ones give 16384 bytes from the start, 16384 from the middle and 32768 from the
// end. Above 24 units these blocks cannot overlap.
std::string digestBlocks(QIODevice& device, std::int64_t u) {
    if (!device.isOpen()) {
        qWarning() << "digest: i/o error - device was not open";
        return {};
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    const qint64 size = device.size();
    if (size <= 24 * u) {
        const QByteArray all = device.readAll();
        if (all.size() != size) return {};
        md5.addData(all);
        return md5.result().toHex().toStdString();
    }
    if (!readIntoHash(md5, device, 4 * u)) return {};
    // Centres the middle block: for 1000000 bytes and u = 4096 it starts at 491808, and the last
    // block at 967232.
    if (!device.seek((size - 4 * u) / 2)) {
        qWarning() << "digest:failed to seek to middle block";
        return {};
    }
    if (!readIntoHash(md5, device, 4 * u)) return {};
    if (!device.seek(size - 8 * u)) {
        qWarning() << "digest:failed to seek to near end of file";
        return {};
    }
    if (!readIntoHash(md5, device, 8 * u)) return {};
    // The length goes in as decimal text, so files with equal samples but different sizes get
    // different digests.
    md5.addData(QByteArray::number(size));
    return md5.result().toHex().toStdString();
}

Hash digest(QIODevice& device, int version) {
    const bool openedHere = !device.isOpen();
    if (openedHere) {
        if (!device.open(QIODevice::ReadOnly)) {
            qWarning() << "digest: failed to open file for read";
            return {};
        }
    } else {
        // The sampling functions read from the current position, so a device the caller has
        // already used must be rewound.
        device.seek(0);
    }
    std::string hex;
    switch (version) {
        case 1:
            hex = digestV0(device);
            break;
        case 2:
            hex = digestBlocks(device, 1024);
            break;
        case 4:
            hex = digestBlocks(device, 4096);
            break;
        default:
            qWarning() << "digest: unsupported hash version:" << version;
            device.close();
            return {};
    }
    if (openedHere) device.close();
    // An empty text marks a read or seek failure. An empty file is not one: MD5 of no bytes still
    // has 32 hex digits.
    if (hex.empty()) return {};
    return {version, hex};
}

Hash digest(const std::string& path, int version) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        qWarning() << "digest: file does not exist:" << QString::fromStdString(path);
        return {};
    }
    // Checked before opening, since opening a FIFO for reading could wait for a writer.
    if (!S_ISREG(st.st_mode)) {
        qWarning() << "digest: not a regular file:" << QString::fromStdString(path);
        return {};
    }
    QFile file(QString::fromStdString(path));
    return digest(file, version);
}

}  // namespace Rivulet

namespace hash {

std::string OstrelleHash::hash(const std::string& path) {
    auto& logger = Poco::Logger::get("Application");
    try {
        // Read through one descriptor opened below the file's root: what is hashed is what
        // was checked. A missing file, a folder or a FIFO has no digest.
        const PathSettings settings = pathSettings();
        // Sits outside the inner try: a path the resolver refuses is logged as an error by the
        // handlers below, while a file that merely cannot be opened returns "" without a log line.
        localPath(path, settings);
        OpenedPath opened;
        try {
            opened = openForReading(path, settings);
        } catch (const core::VAPIException&) {
            return {};
        }
        QFile file;
        // The descriptor stays owned by "opened", which must outlive the QFile. As the device is
        // already open, digest rewinds it and does not close it.
        if (!file.open(opened.fd(), QIODevice::ReadOnly)) return {};
        // Version 4 samples in units of 4096, so the returned text starts with "2:".
        const Rivulet::Hash h = Rivulet::digest(file, 4);
        if (h.isValid()) {
            const std::string text = h.toVersionedString();
            if (logger.trace())
                logger.trace("Hash for file: [" + std::filesystem::path(path).filename().string() +
                                 "] is [" + text + "].",
                             "FileHash", __LINE__);
            return text;
        }
        logger.warning("Failed to obtain hash for file: [" + path + "].", "FileHash", __LINE__);
    } catch (const std::exception& e) {
        logger.error(std::string("Exception building hash : ") + e.what(), "FileHash", __LINE__);
    } catch (const core::VAPIException& e) {
        logger.error("Exception building hash : " + e.message(), "FileHash", __LINE__);
    }
    return {};
}

std::string S3Hash::hash(const std::string& url) {
    try {
        const cloud::S3Location where = cloud::splitS3Url(url);
        // The ETag is returned as the helper gives it, with no version prefix, so it should not be
        // compared with the local digests.
        return m_s3.eTag(where.bucket, where.key);
    } catch (...) {
        Poco::Logger::get("Application").error("Exception building S3 hash", "FileHash", __LINE__);
    }
    return {};
}

}  // namespace hash

}  // namespace sarnel::storage
