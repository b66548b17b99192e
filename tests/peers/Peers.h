#pragma once
// Real peers for tests and benchmarks, each started on 127.0.0.1 on ports the system chose, as the
// current user, in a private temporary directory with its own configuration, pid and log files.
// A peer is stopped (and its directory removed) when its object goes; the peer process also dies
// with the test process, so a crashed test leaves nothing behind.
//
//   TESSEL_START_PEER(nginx, tessel::peers::Nginx::Start());
//   std::string url = nginx->HttpUrl("/hello.txt");
//
// A peer that cannot be started skips the test with a message, or fails it when the environment
// variable TESSEL_REQUIRE_PEERS is 1 (as in CI).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessel::peers {

// True when TESSEL_REQUIRE_PEERS=1.
bool PeersRequired();

// Why the last Start of this thread returned nullptr.
const std::string& LastStartError();

// A child process that dies with its parent.
class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Runs `program` (looked up in PATH) with `args`, its output going to `logFile`.
    bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& logFile);
    bool Running();
    void Stop();

private:
    int mPid = -1;
};

// A field of /proc/self/status in KiB ("VmHWM:", "VmRSS:"), or -1.
long ProcessStatusKiB(const char* field);
// Starts a new peak for VmHWM (Linux: 5 written to /proc/self/clear_refs).
void ResetPeakResident();

// A free port on 127.0.0.1 at the time of asking.
std::uint16_t FreePort();
// Waits (up to `timeoutMs`) until something accepts connections on the port; false if the
// process ended first or the time ran out.
bool WaitForPort(std::uint16_t port, Process& process, int timeoutMs = 10000);

// What every peer has: its directory and its process, both gone when the peer goes.
class Peer {
public:
    virtual ~Peer();
    const std::string& Directory() const { return mDirectory; }

protected:
    Peer() = default;
    std::string mDirectory;
    Process mProcess;
};

struct NginxOptions {
    // Size of /large.bin (sparse, all zero bytes).
    std::uint64_t largeFileBytes = 8u << 20;
};

// nginx with an http and an https server (self-signed certificate for localhost and 127.0.0.1,
// made with openssl at start). What it serves:
//   /hello.txt            "Hello, world!\n"
//   /text.txt             about 64 KiB of text, gzip-compressed when the client accepts gzip
//   /large.bin            NginxOptions::largeFileBytes zero bytes
//   /redirect             302 to /hello.txt
//   /chain/1              302 -> /chain/2 -> /chain/3 -> /hello.txt
//   /to-http              302 to the http server's /hello.txt (absolute URL)
//   /to-https             302 to the https server's /hello.txt (absolute URL)
//   /auth/secret.txt      Basic auth as NginxUser / NginxPassword, else 401
//   /echo                 200, the request's method, User-Agent, Accept, Expect, Content-Type,
//                         Content-Length, Cookie, X-Test and Accept-Encoding, one per line
//   /status/404           404 "missing\n"
class Nginx : public Peer {
public:
    static constexpr const char* kUser = "tessel";
    static constexpr const char* kPassword = "s3cret";

    static std::unique_ptr<Nginx> Start(const NginxOptions& options = {});

    std::uint16_t HttpPort() const { return mHttpPort; }
    std::uint16_t HttpsPort() const { return mHttpsPort; }
    std::string HttpUrl(const std::string& path) const;
    std::string HttpsUrl(const std::string& path) const;
    // The self-signed certificate (PEM) the https server presents.
    std::string CertificateFile() const { return mDirectory + "/cert.pem"; }

private:
    Nginx() = default;
    std::uint16_t mHttpPort = 0;
    std::uint16_t mHttpsPort = 0;
};

// tinyproxy on loopback; with a user, it asks for Basic credentials (407 without them).
class Tinyproxy : public Peer {
public:
    static std::unique_ptr<Tinyproxy> Start(const std::string& user = "", const std::string& password = "");

    std::uint16_t Port() const { return mPort; }
    // "127.0.0.1:port"
    std::string Address() const;
    // The proxy's log, to see which requests went through it.
    std::string Log() const;

private:
    Tinyproxy() = default;
    std::uint16_t mPort = 0;
};

}  // namespace tessel::peers

// Starts a peer into `var`, or skips/fails the current test when it cannot be started.
#define TESSEL_START_PEER(var, expression)                                                         \
    auto var = (expression);                                                                       \
    if (!var) {                                                                                    \
        if (::tessel::peers::PeersRequired()) {                                                    \
            FAIL() << "peer not available: " << ::tessel::peers::LastStartError();                 \
        } else {                                                                                   \
            GTEST_SKIP() << "peer not available: " << ::tessel::peers::LastStartError();           \
        }                                                                                          \
    }
