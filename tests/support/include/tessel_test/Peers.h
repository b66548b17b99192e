#pragma once
// Real peers for tests and benchmarks, each started on 127.0.0.1 on ports the system chose, as the
// current user, in a private temporary directory with its own configuration, pid and log files.
// A peer is stopped (and its directory removed) when its object goes; the peer process also dies
// with the test process, so a crashed test leaves nothing behind.
//
// A test program starts each peer once: Shared() starts it on first use and keeps it until the
// program ends; Start() makes one of the caller's own (benchmarks with their own options).
//
//   TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
//   std::string url = nginx->HttpUrl("/hello.txt");
//
// A peer that cannot be started skips the test with a message, or fails it when the environment
// variable TESSEL_REQUIRE_PEERS is 1 (as in CI).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessel_test/Process.h"

namespace tessel_test {

// True when TESSEL_REQUIRE_PEERS=1.
bool PeersRequired();

// Why the last Start or Shared of this thread returned nullptr.
const std::string& LastStartError();

// A free TCP (or UDP) port on 127.0.0.1 at the time of asking.
std::uint16_t FreePort();
std::uint16_t FreeUdpPort();

// What every peer has: its directory and its process, both gone when the peer goes.
class Peer {
 public:
  virtual ~Peer();

 protected:
  Peer() = default;
  // Up to five tries, each after `configure` has chosen fresh ports and written the configuration
  // (false: try again): runs `program` with `args`, its output to `log` in the directory, and
  // waits until `ready` holds. False, with LastStartError saying why (and what `log` and
  // `moreLogs` hold), when it never served.
  bool Serve(const std::string& program, const std::vector<std::string>& args,
             const std::string& log, const std::function<bool()>& configure,
             const std::function<bool()>& ready, const std::vector<std::string>& moreLogs);

  std::string mDirectory;
  Process mProcess;
};

struct NginxOptions {
  // Size of /large.bin (sparse, all zero bytes).
  std::uint64_t largeFileBytes = 8u << 20;
};

// nginx with an http and an https server (a self-signed certificate for localhost and 127.0.0.1,
// made once per build). What it serves:
//   /hello.txt            "Hello, world!\n"
//   /text.txt             about 64 KiB of text, gzip-compressed when the client accepts gzip
//   /large.bin            NginxOptions::largeFileBytes zero bytes
//   /redirect             302 to /hello.txt
//   /chain/1              302 -> /chain/2 -> /chain/3 -> /hello.txt
//   /to-http              302 to the http server's /hello.txt (absolute URL)
//   /to-https             302 to the https server's /hello.txt (absolute URL)
//   /auth/secret.txt      Basic auth as kUser / kPassword, else 401
//   /echo                 200, the request's method, User-Agent, Accept, Expect, Content-Type,
//                         Content-Length, Cookie, X-Test and Accept-Encoding, one per line
//   /status/404           404 "missing\n"
class Nginx : public Peer {
 public:
  static constexpr const char* kUser = "tessel";
  static constexpr const char* kPassword = "s3cret";

  static std::unique_ptr<Nginx> Start(const NginxOptions& options = {});
  // The program's one nginx with the default options.
  static Nginx* Shared();

  std::uint16_t HttpPort() const { return mHttpPort; }
  std::uint16_t HttpsPort() const { return mHttpsPort; }
  std::string HttpUrl(const std::string& path) const;
  std::string HttpsUrl(const std::string& path) const;
  // The self-signed certificate (PEM) the https server presents.
  static std::string CertificateFile();

 private:
  Nginx() = default;
  std::uint16_t mHttpPort = 0;
  std::uint16_t mHttpsPort = 0;
};

// tinyproxy on loopback; with a user, it asks for Basic credentials (407 without them).
class Tinyproxy : public Peer {
 public:
  static std::unique_ptr<Tinyproxy> Start(const std::string& user = "",
                                          const std::string& password = "");
  // The program's one tinyproxy with these credentials.
  static Tinyproxy* Shared(const std::string& user = "", const std::string& password = "");

  std::uint16_t Port() const { return mPort; }
  // "127.0.0.1:port"
  std::string Address() const;
  // The proxy's log from byte `from` on, to see which requests went through it; a shared proxy's
  // test takes LogSize() before its requests and reads the log from there.
  std::string Log(std::size_t from = 0) const;
  std::size_t LogSize() const;

 private:
  Tinyproxy() = default;
  std::uint16_t mPort = 0;
};

// rsyslogd in the foreground, receiving RFC 5424 messages over UDP and writing each as one line
// "APP-NAME|PROCID|MSGID|MSG" (as rsyslog's parser read it) to its output file.
class Rsyslog : public Peer {
 public:
  static std::unique_ptr<Rsyslog> Start();
  static Rsyslog* Shared();

  std::uint16_t Port() const { return mPort; }
  // What it wrote so far.
  std::string Output() const;

 private:
  Rsyslog() = default;
  std::uint16_t mPort = 0;
};

}  // namespace tessel_test

// Starts a peer into `var`, or skips/fails the current test when it cannot be started.
#define TESSEL_START_PEER(var, expression)                                       \
  auto var = (expression);                                                       \
  if (!var) {                                                                    \
    if (::tessel_test::PeersRequired()) {                                        \
      FAIL() << "peer not available: " << ::tessel_test::LastStartError();       \
    } else {                                                                     \
      GTEST_SKIP() << "peer not available: " << ::tessel_test::LastStartError(); \
    }                                                                            \
  }

// Skips the current test when a program it runs is not installed, or fails it where peers are
// required.
#define TESSEL_REQUIRE_PROGRAM(name)                 \
  if (!::tessel_test::ProgramAvailable(name)) {      \
    if (::tessel_test::PeersRequired()) {            \
      FAIL() << (name) << " is not installed";       \
    } else {                                         \
      GTEST_SKIP() << (name) << " is not installed"; \
    }                                                \
  }
