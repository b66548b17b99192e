/*
 * Runs real nginx, tinyproxy and rsyslogd servers for tests, each on loopback ports and in a
 * temporary directory of its own. A Start function checks that the program is installed, makes the
 * directory and hands Serve two callbacks: one picks ports and writes the configuration, the other
 * tells when the server can be reached. Shared wraps Start in a cache that lasts as long as the
 * program, so a server and its start-up cost are shared between tests. A failed start gives null
 * and leaves its reason in a thread-local string for LastStartError.
 */
#include "tessel_test/Peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "tessel_test/Wait.h"

namespace tessel_test {

namespace {

// A success does not clear this, so it has a meaning only right after a failed start on the same
// thread.
thread_local std::string tLastError;

// Made once per build (see this folder's CMakeLists.txt): cert.pem and key.pem.
constexpr const char* kCertificates = TESSEL_TEST_CERTIFICATES;

// mkdtemp overwrites the six X characters in place, so the same string is the template and then
// the result: "nginx" may give /tmp/tessel-nginx-a1B2c3. An empty string means failure.
std::string MakeDirectory(const char* what) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string("tessel-") + what + "-XXXXXX"))
          .string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// An existing file is truncated, which lets each attempt in Serve write its configuration afresh
// under the same name.
bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// `from` is a byte offset. A missing file, or an offset at or past the end, gives an empty string
// rather than an error.
std::string ReadFile(const std::string& path, std::size_t from = 0) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A peer's log for an error message: its name and text, or that it is empty.
std::string LogText(const std::string& directory, const std::string& name) {
  // A log that was never created reads as empty too.
  const std::string text = ReadFile(directory + "/" + name);
  return "; " + name + (text.empty() ? " is empty" : ": " + text);
}

// A null pointer constant converts to a unique_ptr of any peer type, so each Start can set the
// reason and return in one statement.
std::nullptr_t Fail(const std::string& why) {
  tLastError = why;
  return nullptr;
}

// The port in the zeroed address is 0, which asks the kernel to choose one, and getsockname then
// tells which. The socket is closed before the number is used, so another process can take the
// port in between; Serve retries for that reason. TCP and UDP ports are separate, hence `type`.
std::uint16_t BoundPort(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // No bound socket has port 0, so it can stand for failure.
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// A completed connect shows that something listens on the port. No byte is sent, so nothing is
// learned about the protocol behind it.
bool Accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return up;
}

// Whether some process has a UDP socket bound to 127.0.0.1:port, read from the kernel's table
// so that looking never gets in the way of the process that binds.
bool UdpBound(std::uint16_t port) {
  // The table prints the address as a hexadecimal number whose bytes are reversed on a
  // little-endian machine, but the port in normal order: 5140 becomes " 0100007F:1414 ". The
  // spaces on both sides make the whole column match.
  char local[32];
  std::snprintf(local, sizeof local, " 0100007F:%04X ", port);
  std::ifstream table("/proc/net/udp");
  for (std::string line; std::getline(table, line);)
    if (line.find(local) != std::string::npos) return true;
  return false;
}

// The program's shared peers by kind and options; each started at most once, failures
// remembered with their reason. Stopped when the program ends.
template <class P>
P* SharedPeer(const std::string& key, const std::function<std::unique_ptr<P>()>& start) {
  // Holds either a running peer or, when `peer` is null, the reason why there is none.
  struct Entry {
    std::unique_ptr<P> peer;
    std::string error;
  };
  // Statics of a template function exist once per P, so starting one kind of peer does not block
  // another kind, and keys need to be distinct only within a kind.
  static std::mutex sMutex;
  static std::map<std::string, Entry> sPeers;
  // Held during start() as well: a second thread that asks for the same key waits for the first
  // and gets its result instead of starting another server.
  std::lock_guard<std::mutex> lock(sMutex);
  auto found = sPeers.find(key);
  if (found == sPeers.end()) {
    Entry entry;
    entry.peer = start();
    // Copied at once, because the thread-local text is overwritten by the next failure.
    if (!entry.peer) entry.error = tLastError;
    found = sPeers.emplace(key, std::move(entry)).first;
  }
  // The caller may be on another thread than the one that tried the start, so the remembered
  // reason is put into its own thread-local string.
  if (!found->second.peer) tLastError = found->second.error;
  // The map keeps ownership and no entry is ever erased, so the pointer stays valid until the
  // statics are destroyed at exit.
  return found->second.peer.get();
}

}  // namespace

// Only the exact value "1" counts; unset, empty or "true" all give false.
bool PeersRequired() {
  const char* value = std::getenv("TESSEL_REQUIRE_PEERS");
  return value != nullptr && std::string(value) == "1";
}

// The reference shows whatever failed last on this thread, so copy the text to keep it past
// another start.
const std::string& LastStartError() { return tLastError; }

std::uint16_t FreePort() { return BoundPort(SOCK_STREAM); }

std::uint16_t FreeUdpPort() { return BoundPort(SOCK_DGRAM); }

// The process goes first, since a running server could still write into the directory while it is
// being removed. This also cleans up after a Start that gave up halfway.
Peer::~Peer() {
  mProcess.Stop();
  // Empty when Start returned before a directory was made, for example because the program is not
  // installed.
  if (!mDirectory.empty()) {
    std::error_code ignored;
    // The overload with an error code keeps file system errors from throwing out of a destructor.
    std::filesystem::remove_all(mDirectory, ignored);
  }
}

// Each attempt runs configure, starts the program and waits until it is ready or has exited.
// mDirectory must exist by then, and configure must choose new ports at each call, or a retry
// would meet the same conflict again.
bool Peer::Serve(const std::string& program, const std::vector<std::string>& args,
                 const std::string& log, const std::function<bool()>& configure,
                 const std::function<bool()>& ready, const std::vector<std::string>& moreLogs) {
  constexpr int kAttempts = 5;
  std::string failure;  // what went wrong at the last attempt
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // A failed configuration uses up one attempt without starting anything.
    if (!configure()) {
      failure = "no free port, or its configuration could not be written in " + mDirectory;
      continue;
    }
    // A program that cannot be started at all would fail the same way with other ports, so there
    // is no retry.
    if (!mProcess.Start(program, args, mDirectory + "/" + log)) {
      tLastError = program + " could not be started: " + LastProcessError();
      return false;
    }
    bool ended = false;
    // Watching for the exit as well ends the wait at once when the server dies, instead of using
    // up the whole time-out.
    WaitFor([&] {
      ended = !mProcess.Running();
      return ended || ready();
    });
    // An answering port is not proof enough: if the server exited because another process holds
    // its port, that process would satisfy ready(). Hence `ended` is checked first.
    if (!ended && ready()) return true;
    failure = ended ? "it exited" : "it was not ready in time";
    // Most often another process took a port between its choice and the start: try new ones.
    mProcess.Stop();
  }
  // The log named by `log` shows the last start only, because every start truncates it.
  tLastError =
      program + " did not start in " + std::to_string(kAttempts) + " attempts (" + failure + ")";
  tLastError += LogText(mDirectory, log);
  for (const std::string& more : moreLogs) tLastError += LogText(mDirectory, more);
  return false;
}

// ---------------------------------------------------------------------------------------------

std::string Nginx::CertificateFile() { return std::string(kCertificates) + "/cert.pem"; }

std::unique_ptr<Nginx> Nginx::Start(const NginxOptions& options) {
  // From here the object owns what is created, so each early return stops the process and removes
  // the directory through ~Peer.
  std::unique_ptr<Nginx> nginx(new Nginx);
  if (FindProgram("nginx").empty()) return Fail("nginx is not installed");
  if (!std::filesystem::exists(CertificateFile()))
    return Fail("no certificate at " + CertificateFile() + " (openssl missing at build time?)");
  nginx->mDirectory = MakeDirectory("nginx");
  const std::string& dir = nginx->mDirectory;
  if (dir.empty()) return Fail("cannot make a temporary directory");
  std::filesystem::create_directories(dir + "/www/auth");
  std::filesystem::create_directories(dir + "/www/chain");
  std::filesystem::create_directories(dir + "/tmp");
  // nginx's own plain-text password scheme: no hashing program needed.
  WriteFile(dir + "/htpasswd", std::string(kUser) + ":{PLAIN}" + kPassword + "\n");

  WriteFile(dir + "/www/hello.txt", "Hello, world!\n");
  WriteFile(dir + "/www/auth/secret.txt", "secret\n");
  std::string text;
  // Stops at the first line that reaches 65536 bytes, so the text is a little longer than 64 KiB.
  for (int i = 0; text.size() < (64u << 10); ++i)
    text += "line " + std::to_string(i) + " of a text that compresses well\n";
  WriteFile(dir + "/www/text.txt", text);
  { std::ofstream large(dir + "/www/large.bin", std::ios::binary); }
  // Growing the file fills it with zeros without writing them, so a large size costs little time.
  // The file must exist already, which is why an empty one is created and closed just before.
  std::filesystem::resize_file(dir + "/www/large.bin", options.largeFileBytes);

  // Serve calls this for every attempt. The whole file is written again because the ports appear
  // in the redirects as well as in the listen lines.
  const auto configure = [&] {
    nginx->mHttpPort = FreePort();
    nginx->mHttpsPort = FreePort();
    // FreePort releases its port before it returns, so two calls in a row can give the same
    // number.
    if (nginx->mHttpPort == 0 || nginx->mHttpsPort == 0 || nginx->mHttpPort == nginx->mHttpsPort)
      return false;
    const std::string http = std::to_string(nginx->mHttpPort);
    const std::string https = std::to_string(nginx->mHttpsPort);
    std::ostringstream conf;
    // Without a daemon or a master process, nginx stays the very process that was started, so
    // Running and Stop act on the server itself. A minimum length of 1 lets even the 14 bytes of
    // hello.txt be compressed. /chain/1 takes three redirects to reach hello.txt. In /echo the
    // doubled backslashes leave \n for nginx to turn into line ends, so each request field gets
    // its own line.
    conf << "master_process off;\ndaemon off;\nworker_processes 1;\nuser root;\n"
         << "error_log " << dir << "/error.log warn;\npid " << dir << "/nginx.pid;\n"
         << "events { worker_connections 4096; }\n"
         << "http {\n"
         << "  access_log " << dir << "/access.log;\n"
         << "  client_body_temp_path " << dir << "/tmp/body;\n"
         << "  proxy_temp_path " << dir << "/tmp/proxy;\n"
         << "  fastcgi_temp_path " << dir << "/tmp/fastcgi;\n"
         << "  uwsgi_temp_path " << dir << "/tmp/uwsgi;\n"
         << "  scgi_temp_path " << dir << "/tmp/scgi;\n"
         << "  types { text/plain txt; application/octet-stream bin; }\n"
         << "  default_type application/octet-stream;\n"
         << "  keepalive_requests 1000000;\n  keepalive_timeout 60s;\n"
         << "  gzip on;\n  gzip_types text/plain;\n  gzip_min_length 1;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << http << ";\n"
         << "    listen 127.0.0.1:" << https << " ssl;\n"
         << "    server_name localhost;\n"
         << "    ssl_certificate " << kCertificates << "/cert.pem;\n"
         << "    ssl_certificate_key " << kCertificates << "/key.pem;\n"
         << "    root " << dir << "/www;\n"
         << "    location = /redirect { return 302 /hello.txt; }\n"
         << "    location = /chain/1 { return 302 /chain/2; }\n"
         << "    location = /chain/2 { return 302 /chain/3; }\n"
         << "    location = /chain/3 { return 302 /hello.txt; }\n"
         << "    location = /to-http { return 302 http://127.0.0.1:" << http << "/hello.txt; }\n"
         << "    location = /to-https { return 302 https://127.0.0.1:" << https << "/hello.txt; }\n"
         << "    location /auth/ { auth_basic \"tessel\"; auth_basic_user_file " << dir
         << "/htpasswd; }\n"
         << "    location = /echo { default_type text/plain; gzip off; return 200 "
         << "\"method=$request_method\\n"
         << "user-agent=$http_user_agent\\naccept=$http_accept\\nexpect=$http_expect\\n"
         << "content-type=$content_type\\ncontent-length=$content_length\\n"
         << "cookie=$http_cookie\\nx-test=$http_x_test\\n"
         << "accept-encoding=$http_accept_encoding\\n\"; }\n"
         << "    location = /status/404 { default_type text/plain; return 404 \"missing\\n\"; }\n"
         << "  }\n}\n";
    return WriteFile(dir + "/nginx.conf", conf.str());
  };
  // Both listeners must accept. For HTTPS this is a plain TCP connection without a TLS handshake.
  const auto ready = [&] { return Accepts(nginx->mHttpPort) && Accepts(nginx->mHttpsPort); };
  if (!nginx->Serve("nginx", {"-p", dir, "-c", dir + "/nginx.conf"}, "nginx.log", configure, ready,
                    {"error.log"}))
    return nullptr;
  return nginx;
}

// Uses the default options, so a test that needs others must call Nginx::Start and own the result.
Nginx* Nginx::Shared() {
  return SharedPeer<Nginx>("nginx", [] { return Start(); });
}

// The path is appended as it is, so it must begin with a slash.
std::string Nginx::HttpUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(mHttpPort) + path;
}

std::string Nginx::HttpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(mHttpsPort) + path;
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<Tinyproxy> Tinyproxy::Start(const std::string& user, const std::string& password) {
  std::unique_ptr<Tinyproxy> proxy(new Tinyproxy);
  if (FindProgram("tinyproxy").empty()) return Fail("tinyproxy is not installed");
  proxy->mDirectory = MakeDirectory("tinyproxy");
  const std::string& dir = proxy->mDirectory;
  if (dir.empty()) return Fail("cannot make a temporary directory");
  const auto configure = [&] {
    proxy->mPort = FreePort();
    if (proxy->mPort == 0) return false;
    std::ostringstream conf;
    // LogFile names the file that Log and LogSize read, while stdout.log takes only what the
    // program prints.
    conf << "Port " << proxy->mPort << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 256\n"
         << "LogFile \"" << dir << "/tinyproxy.log\"\nLogLevel Info\n"
         << "PidFile \"" << dir << "/tinyproxy.pid\"\n"
         << "Allow 127.0.0.1\nDisableViaHeader Yes\n";
    // Without a user the line is left out, and the proxy then asks for no credentials.
    if (!user.empty()) conf << "BasicAuth " << user << " " << password << "\n";
    return WriteFile(dir + "/tinyproxy.conf", conf.str());
  };
  // -d keeps tinyproxy in the foreground; a daemon would leave the started process and look like
  // an exit to Serve.
  if (!proxy->Serve("tinyproxy", {"-d", "-c", dir + "/tinyproxy.conf"}, "stdout.log", configure,
                    [&] { return Accepts(proxy->mPort); }, {"tinyproxy.log"}))
    return nullptr;
  return proxy;
}

Tinyproxy* Tinyproxy::Shared(const std::string& user, const std::string& password) {
  // The credentials are part of the key, so each pair gets a proxy of its own; without any the key
  // is "tinyproxy :".
  return SharedPeer<Tinyproxy>("tinyproxy " + user + ":" + password,
                               [&] { return Start(user, password); });
}

std::string Tinyproxy::Address() const { return "127.0.0.1:" + std::to_string(mPort); }

// Meant to be used with LogSize: a size of 1200 taken before a request makes Log(1200) return just
// what was logged since.
std::string Tinyproxy::Log(std::size_t from) const {
  return ReadFile(mDirectory + "/tinyproxy.log", from);
}

std::size_t Tinyproxy::LogSize() const {
  std::error_code error;
  const auto size = std::filesystem::file_size(mDirectory + "/tinyproxy.log", error);
  // A log that does not exist yet counts as 0 bytes, so a later Log(0) reads it from its start.
  return error ? 0 : static_cast<std::size_t>(size);
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<Rsyslog> Rsyslog::Start() {
  std::unique_ptr<Rsyslog> rsyslog(new Rsyslog);
  if (FindProgram("rsyslogd").empty()) return Fail("rsyslogd is not installed");
  rsyslog->mDirectory = MakeDirectory("rsyslog");
  const std::string& dir = rsyslog->mDirectory;
  if (dir.empty()) return Fail("cannot make a temporary directory");
  const auto configure = [&] {
    rsyslog->mPort = FreeUdpPort();
    if (rsyslog->mPort == 0) return false;
    std::ostringstream conf;
    // Each message becomes one line of four fields parted by bars. Control characters are kept as
    // received instead of being escaped, so a test can compare the bytes it sent.
    conf << "global(workDirectory=\"" << dir << "\"\n"
         << "       parser.escapeControlCharactersOnReceive=\"off\")\n"
         << "module(load=\"imudp\")\n"
         << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << rsyslog->mPort
         << "\" ruleset=\"tessel\")\n"
         << "template(name=\"fields\" type=\"string\"\n"
         << "         string=\"%app-name%|%procid%|%msgid%|%msg%\\n\")\n"
         << "ruleset(name=\"tessel\") {\n"
         << "  action(type=\"omfile\" file=\"" << dir << "/received.log\" template=\"fields\")\n"
         << "}\n";
    return WriteFile(dir + "/rsyslog.conf", conf.str());
  };
  // rsyslog is listening once the port is bound.
  if (!rsyslog->Serve("rsyslogd", {"-n", "-f", dir + "/rsyslog.conf", "-i", dir + "/rsyslogd.pid"},
                      "rsyslogd.log", configure, [&] { return UdpBound(rsyslog->mPort); }, {}))
    return nullptr;
  return rsyslog;
}

Rsyslog* Rsyslog::Shared() {
  return SharedPeer<Rsyslog>("rsyslog", [] { return Start(); });
}

// The file holds everything received since the start, including messages of other tests when the
// server is shared. UDP gives no receipt, so a caller has to wait until its text appears.
std::string Rsyslog::Output() const { return ReadFile(mDirectory + "/received.log"); }

}  // namespace tessel_test
