// Runs the built mxfdump on a file and parses its report, for the tests of tests/mxf.
#pragma once

#include "test_support.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mxft {

using Poco::XML::Node;

inline std::string mxfdump() { return (vt::binDir().parent_path() / "mxf" / "mxfdump").string(); }

struct Dump {
    int exitCode = -1;
    std::string xml;
    Poco::AutoPtr<Poco::XML::Document> doc;
};

// The dump runs under "timeout -s KILL 20": a hang shows as a killed run (a normal run takes
// 0.1 s even under ASan; the margin is for loaded machines).
inline Dump dump(const vt::fs::path& file, const std::string& extra = "") {
    Dump d;
    vt::TempDir tmp("dump");
    auto out = tmp / "out.xml";
    auto r = vt::run("(timeout -s KILL 20 " + vt::shellQuote(mxfdump()) +
                     " --as11 --check-complete --info-format xml " + extra + " " +
                     vt::shellQuote(file.string()) + " > " + vt::shellQuote(out.string()) +
                     " 2>/dev/null)");
    d.exitCode = r.exit_code;
    d.xml = vt::readFile(out);
    try {
        Poco::XML::DOMParser parser;
        d.doc = parser.parseString(d.xml);
    } catch (const Poco::Exception& e) {
        ADD_FAILURE() << file << ": " << e.displayText() << "\n" << d.xml.substr(0, 2000);
    }
    return d;
}

// ffmpeg arguments of a 1 s test picture and tone at 25 fps in the given size.
inline std::string ffmpegSource(const std::string& size) {
    return "-f lavfi -i testsrc=size=" + size + ":rate=25 -f lavfi -i sine=r=48000:f=440 -t 1 ";
}

// IMX 50 (D-10) with 4 channels of 16-bit sound: header and footer partitions, KAG 512.
inline std::string d10Args() {
    return ffmpegSource("720x608") +
           "-c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M "
           "-bufsize 2000000 -rc_init_occupancy 2000000 -g 1 -flags +ildct+ilme -top 1 "
           "-dc 10 -intra_vlc 1 -non_linear_quant 1 -qmin 1 -qmax 12 -ac 4 "
           "-c:a pcm_s16le -f mxf_d10";
}

// XDCAM HD 4:2:2 1080i with 24-bit sound: header, body and footer partitions.
inline std::string xdcamHdArgs() {
    return ffmpegSource("1920x1080") +
           "-c:v mpeg2video -pix_fmt yuv422p -b:v 50M -flags +ildct+ilme -top 1 -g 12 "
           "-bf 2 -c:a pcm_s24le -f mxf";
}

inline std::string text(Node* from, const std::string& path) {
    Node* n = from ? from->getNodeByPath(path) : nullptr;
    return n ? n->innerText() : "<missing " + path + ">";
}

inline std::vector<Node*> children(Node* parent, const std::string& name) {
    std::vector<Node*> out;
    if (!parent) return out;
    for (Node* c = parent->firstChild(); c; c = c->nextSibling())
        if (c->nodeType() == Node::ELEMENT_NODE && c->nodeName() == name) out.push_back(c);
    return out;
}

}  // namespace mxft
