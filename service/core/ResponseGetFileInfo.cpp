/*
 * Gathers a container's description and writes it as one nested JSON document: the container's own
 * fields first, then the programs with their video and audio streams. Streams carry no program id
 * when added; they attach to the program added last, so the order of the add calls decides the
 * grouping. write emits every field, set or not, and relies on the lifetimes of the scope objects
 * to close each array and object.
 */
#include "core/ResponseGetFileInfo.h"

#include "core/JsonScope.h"

namespace sarnel::core {

namespace {
// Keeps the fraction exact and unreduced: 30000 and 1001 give "30000/1001". Nothing is divided, so
// a default of 0 over 0 is simply written as "0/0".
std::string rationalText(const Rational& r) {
    return std::to_string(r.num) + "/" + std::to_string(r.den);
}
}  // namespace

void ResponseGetFileInfo::addProgram(std::int32_t programId) {
    m_programs.push_back(FileInfoProgram{programId, {}, {}});
}

FileInfoProgram& ResponseGetFileInfo::lastProgram() {
    // A stream added before any program gets a program with id 0, so back() never runs on an empty
    // vector.
    if (m_programs.empty()) addProgram(0);
    return m_programs.back();
}

void ResponseGetFileInfo::addVideoStream(const FileInfoVideoStream& stream) {
    lastProgram().videoStreams.push_back(stream);
}

void ResponseGetFileInfo::addAudioStream(const FileInfoAudioStream& stream) {
    lastProgram().audioStreams.push_back(stream);
}

void ResponseGetFileInfo::write() {
    auto& h = m_json;
    JsonObjectScope doc(h);
    h.key("guid");
    h.value(m_guid);
    h.key("resource_id");
    h.value(m_resourceId);
    h.key("container_format");
    h.value(m_containerFormat);
    h.key("format_profile");
    h.value(m_formatProfile);
    h.key("format_version");
    h.value(m_formatVersion);
    h.key("start");
    h.value(static_cast<Poco::Int64>(m_start));
    // Declared after doc, this scope is destroyed before it, so the array closes ahead of the
    // surrounding object.
    JsonArrayScope programs(h, "programs");
    for (const auto& p : m_programs) {
        JsonObjectScope program(h);
        h.key("program_id");
        h.value(static_cast<int>(p.programId));
        {
            // The extra braces end this scope early: video_streams has to be closed before
            // audio_streams opens, or the second array would land inside the first.
            JsonArrayScope videos(h, "video_streams");
            for (const auto& v : p.videoStreams) {
                JsonObjectScope s(h);
                h.key("guid");
                h.value(v.guid);
                h.key("codec_id");
                h.value(static_cast<int>(v.codecId));
                h.key("codec_name");
                h.value(v.codecName);
                h.key("duration");
                h.value(static_cast<int>(v.duration));
                h.key("width");
                h.value(static_cast<int>(v.width));
                h.key("height");
                h.value(static_cast<int>(v.height));
                h.key("frame_rate");
                h.value(rationalText(v.frameRate));
                h.key("bitrate");
                h.value(static_cast<int>(v.bitrate));
                h.key("display_aspect_ratio");
                h.value(rationalText(v.displayAspectRatio));
                h.key("coded_aspect_ratio");
                h.value(rationalText(v.codedAspectRatio));
                h.key("pixel_format_id");
                h.value(static_cast<int>(v.pixelFormatId));
                h.key("pixel_format");
                h.value(v.pixelFormat);
                h.key("start");
                h.value(static_cast<Poco::Int64>(v.start));
            }
        }
        // Needs no block of its own, as it is destroyed at the end of the iteration, just before
        // the program's object.
        JsonArrayScope audios(h, "audio_streams");
        for (const auto& a : p.audioStreams) {
            JsonObjectScope s(h);
            h.key("guid");
            h.value(a.guid);
            h.key("codec_id");
            h.value(static_cast<int>(a.codecId));
            h.key("codec_name");
            h.value(a.codecName);
            h.key("duration");
            h.value(static_cast<int>(a.duration));
            h.key("num_channels");
            h.value(static_cast<int>(a.channels));
            h.key("sample_rate");
            h.value(static_cast<int>(a.sampleRate));
            h.key("bitrate");
            h.value(static_cast<int>(a.bitrate));
            h.key("start");
            h.value(static_cast<Poco::Int64>(a.start));
        }
    }
}

}  // namespace sarnel::core
