// mxfdump: prints the structure and metadata of one MXF file as XML on standard output.
// Exit code 0 when the file was read whole, 1 when it could not be opened or is damaged (the
// report then holds what was read before the damage) or the command line is wrong.
#include "MxfFile.h"
#include "Report.h"
#include "XmlWriter.h"

#include <cstring>
#include <iostream>
#include <sstream>

namespace {

int usage() {
    std::cerr << "usage: mxfdump [--as11] [--check-complete] [--info-format xml] "
                 "[--text-out PREFIX] FILE\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    mxf::ReportOptions options;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--as11") {
            options.as11 = true;
        } else if (a == "--check-complete") {
            options.checkComplete = true;
        } else if (a == "--info-format" && i + 1 < argc) {
            if (std::strcmp(argv[++i], "xml") != 0) return usage();
        } else if (a == "--info") {
        } else if (a == "--text-out" && i + 1 < argc) {
            options.textOutPrefix = argv[++i];
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return usage();
        } else if (path.empty()) {
            path = a;
        } else {
            return usage();
        }
    }
    if (path.empty()) return usage();

    mxf::MxfFile file;
    bool ok = file.read(path);
    std::ostringstream out;
    mxf::XmlWriter xml(out);
    if (file.partitions.empty()) {
        xml.open("bmx");
        xml.closeAll();
    } else {
        if (!mxf::writeReport(file, path, options, xml)) {
            ok = false;
            if (file.problem.empty()) file.problem = "cannot write the text objects";
        }
    }
    std::cout << out.str();
    std::cout.flush();
    if (!ok) std::cerr << "mxfdump: " << path << ": " << file.problem << "\n";
    return ok ? 0 : 1;
}
