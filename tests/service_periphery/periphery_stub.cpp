// Stands in for the outside programs the service starts (PDF report generator, batch commands).
//   periphery_stub run <record file> <label> <sleep ms> <exit code>
//     appends "<label> start" and "<label> end" lines around the sleep, then exits.
//   periphery_stub <any arguments>
//     reads "<own path>.conf" (key=value lines: record, bytes, sleep_ms, exit, exit_file),
//     appends "<pid> <arguments...>" to the record file, prints that many bytes, then sleeps
//     until sleep_ms has passed or exit_file exists, and exits with the exit code.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace {

void append(const std::string& file, const std::string& line) {
    std::ofstream(file, std::ios::app) << line << "\n" << std::flush;
}

std::map<std::string, std::string> readConf() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::map<std::string, std::string> conf;
    if (n <= 0) return conf;
    std::ifstream in(std::string(self, static_cast<std::size_t>(n)) + ".conf");
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) conf[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return conf;
}

long number(const std::map<std::string, std::string>& conf, const char* key) {
    auto it = conf.find(key);
    return it == conf.end() ? 0 : std::stol(it->second);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono;
    if (argc == 6 && std::string(argv[1]) == "run") {
        append(argv[2], std::string(argv[3]) + " start");
        std::this_thread::sleep_for(milliseconds(std::stol(argv[4])));
        append(argv[2], std::string(argv[3]) + " end");
        return std::stoi(argv[5]);
    }
    const auto conf = readConf();
    std::string line = std::to_string(getpid());
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    if (conf.count("record")) append(conf.at("record"), line);

    const std::string chunk(1023, 'x');
    for (long left = number(conf, "bytes"); left > 0; left -= 1024)
        std::printf("%s\n", chunk.c_str());
    std::fflush(stdout);

    const auto end = steady_clock::now() + milliseconds(number(conf, "sleep_ms"));
    const std::string exitFile = conf.count("exit_file") ? conf.at("exit_file") : "";
    while (steady_clock::now() < end) {
        if (!exitFile.empty() && access(exitFile.c_str(), F_OK) == 0) break;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return static_cast<int>(number(conf, "exit"));
}
