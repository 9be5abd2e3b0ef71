// Stands in for the worker program in the library set-up tests: it records that it was
// started and with how many arguments, in "standin-started.txt" beside itself, and ends.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    std::string path = argv[0];
    const size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
           "standin-started.txt";
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%d\n", argc - 1);
        std::fclose(f);
    }
    return 0;
}
