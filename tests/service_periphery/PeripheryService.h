// The real service in an installation of its own, with the stand-in programs of the test tree
// as the outside programs it starts, and the requests the periphery tests send.
#pragma once

#include "ServiceProcess.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace pt {

namespace fs = std::filesystem;

// The stand-in program (periphery_stub) as built.
fs::path stubProgram();

// Passphrase and salt (hexadecimal) the test installations give the log cipher.
inline const std::string kTestPassphrase = "test passphrase";
inline const std::string kTestSaltHex = "00112233445566778899aabbccddeeff0102030405";
std::string testSalt();

// An installation whose log cipher uses the test passphrase and salt.
class PeripheryInstallation : public st::Installation {
  public:
    PeripheryInstallation();
    fs::path pidDir() const { return root() / "VAPI" / "out"; }
    // The log with its enciphered fields read back (one line each, after the plain log).
    std::string decipheredLog() const;
    // Names of the files in the PID folder that begin with the tag.
    std::vector<std::string> pidFiles(const std::string& tag) const;
};

struct Reply {
    int status = 0;
    std::string body;  // inflated when it came compressed
};

// A request to 127.0.0.1:port; with a source address, the connection comes from there.
Reply request(int port, const std::string& method, const std::string& path,
              const std::string& body = "", const std::string& source = "");

// A GET over HTTPS from the source address, presenting the client certificate and key.
Reply httpsRequest(int port, const std::string& path, const std::string& source,
                   const fs::path& cert, const fs::path& key);

// A non-loopback IPv4 address of this machine, empty when it has none.
std::string otherLocalAddress();

// Polls the condition every 50 ms up to the limit; true once it holds.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Lines of a text file (none when it does not exist).
std::vector<std::string> lines(const fs::path& file);

}  // namespace pt
