// A hand-written one-track IMF package around an ffmpeg-made MXF track file.
#pragma once

#include <Poco/Base64Encoder.h>
#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>

#include <fstream>
#include <sstream>
#include <string>

#include "test_support.h"

namespace imft {

inline const std::string kTrackId = "3f1c0a52-7d1e-4c55-9b0e-6f2d4e7a9b11";
inline const std::string kCplId = "9a8b7c6d-1111-4222-8333-944455566677";
inline const std::string kPklId = "0b0c0d0e-aaaa-4bbb-8ccc-ddddeeeeffff";
inline const std::string kCpl2Id = "9a8b7c6d-2222-4222-8333-944455566677";

inline std::string sha1Base64(const std::string& data) {
    Poco::SHA1Engine sha;
    sha.update(data);
    const auto digest = sha.digest();
    std::ostringstream out;
    Poco::Base64Encoder enc(out);
    enc.write(reinterpret_cast<const char*>(digest.data()),
              static_cast<std::streamsize>(digest.size()));
    enc.close();
    return out.str();
}

// A one-track package: track file, composition, packing list and asset map.
struct Package {
    vt::TempDir dir;
    std::string track = vt::readFile(vt::makeMedia(
        "imf_track.mxf", "-f lavfi -i testsrc=size=642x362:rate=25:duration=1 -c:v mpeg2video"));
    std::string trackPath = "video.mxf";
    std::string trackSize, trackHash;
    std::string assetMapName = "ASSETMAP.xml";
    std::string cpl;
    std::string cpl2;  // a second composition, CPL2.xml, when not empty

    std::string base() const { return dir.path().string(); }
    void put(const std::string& name, const std::string& text) {
        std::ofstream(dir.path() / name, std::ios::binary) << text;
    }

    void write(const std::string& trackIdInMap = kTrackId) {
        put("video.mxf", track);
        if (trackSize.empty()) trackSize = std::to_string(track.size());
        if (trackHash.empty()) trackHash = sha1Base64(track);
        if (cpl.empty())
            cpl =
                "<?xml version=\"1.0\"?><CompositionPlaylist "
                "xmlns=\"http://www.smpte-ra.org/schemas/2067-3/2016\">"
                "<Id>urn:uuid:" +
                kCplId +
                "</Id><EditRate>25 1</EditRate><SegmentList><Segment><SequenceList>"
                "<MainImageSequence><TrackId>urn:uuid:11111111-2222-4333-8444-555555555555</"
                "TrackId><ResourceList>"
                "<Resource><EditRate>25 1</EditRate><IntrinsicDuration>25</IntrinsicDuration>"
                "<TrackFileId>urn:uuid:" +
                kTrackId +
                "</TrackFileId></Resource></ResourceList></MainImageSequence>"
                "</SequenceList></Segment></SegmentList></CompositionPlaylist>";
        put("CPL.xml", cpl);
        if (!cpl2.empty()) put("CPL2.xml", cpl2);
        const std::string cpl2InPkl =
            cpl2.empty() ? ""
                         : "<Asset><Id>urn:uuid:" + kCpl2Id + "</Id><Hash>" + sha1Base64(cpl2) +
                               "</Hash><Size>" + std::to_string(cpl2.size()) + "</Size></Asset>";
        put("PKL.xml",
            "<?xml version=\"1.0\"?><PackingList "
            "xmlns=\"http://www.smpte-ra.org/schemas/2067-2/2016/PKL\">"
            "<Id>urn:uuid:" +
                kPklId +
                "</Id><AssetList>"
                "<Asset><Id>urn:uuid:" +
                kTrackId + "</Id><Hash>" + trackHash + "</Hash><Size>" + trackSize +
                "</Size></Asset><Asset><Id>urn:uuid:" + kCplId + "</Id><Hash>" + sha1Base64(cpl) +
                "</Hash><Size>" + std::to_string(cpl.size()) + "</Size></Asset>" + cpl2InPkl +
                "</AssetList></PackingList>");
        auto asset = [](const std::string& id, const std::string& path, bool pkl) {
            return "<Asset><Id>urn:uuid:" + id + "</Id>" +
                   (pkl ? "<PackingList>true</PackingList>" : "") + "<ChunkList><Chunk><Path>" +
                   path + "</Path></Chunk></ChunkList></Asset>";
        };
        put(assetMapName,
            "<?xml version=\"1.0\"?><AssetMap "
            "xmlns=\"http://www.smpte-ra.org/schemas/429-9/2007/AM\">"
            "<Id>urn:uuid:aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee</Id><AssetList>" +
                asset(kPklId, "PKL.xml", true) + asset(kCplId, "CPL.xml", false) +
                asset(trackIdInMap, trackPath, false) +
                (cpl2.empty() ? "" : asset(kCpl2Id, "CPL2.xml", false)) +
                "</AssetList></AssetMap>");
    }
};

}  // namespace imft
