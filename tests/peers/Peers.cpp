/*
 * Runs real servers as child processes for tests, each listening on loopback with its
 * configuration and logs in a temporary directory of its own. The start functions share one
 * pattern: find the program, write its files, pick a free port, launch it and wait until it
 * accepts connections, with a few attempts in case the port is lost. Process handles launching,
 * polling and stopping, and a peer's destructor stops the server and then removes its directory.
 * Failures come back as false or null with the reason in a string per thread, so it has to be read
 * on the thread that made the call.
 */
#include "Peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessel::peers {

namespace {

thread_local std::string tLastError;

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // The system directories are added because servers are often installed there while an ordinary
    // user's PATH leaves them out. They come last, so a program found through PATH wins. An empty
    // result means not found.
    dirs += ":/usr/sbin:/sbin:/usr/local/sbin";
    std::stringstream stream(dirs);
    for (std::string dir; std::getline(stream, dir, ':');) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::string MakeDirectory(const char* what) {
    // mkdtemp writes the chosen name over the six X characters, so it needs a buffer of its own
    // that can be changed. An empty result reports failure.
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string("tessel-") + what + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// A file that cannot be opened reads as empty text, so error messages can append logs that may not
// exist yet.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a program to its end; its standard output, or nothing when it failed.
bool RunToEnd(const std::string& program, const std::vector<std::string>& args, const std::string& log,
              std::string* output = nullptr) {
    Process process;
    if (!process.Start(program, args, log)) return false;
    while (process.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The log receives both output streams, so the text can hold error messages as well as the
    // result.
    if (output != nullptr) *output = ReadFile(log);
    // True says that the program was started and has ended; its exit status is not looked at.
    // Callers judge by what it left behind, such as the certificate file.
    return true;
}

// Returns false so that a function with a bool result can set the reason and leave in one
// statement. Functions that return a pointer use it with the comma operator, which discards the
// false and yields null.
bool Fail(const std::string& why) {
    tLastError = why;
    return false;
}

}  // namespace

bool PeersRequired() {
    const char* value = std::getenv("TESSEL_REQUIRE_PEERS");
    return value != nullptr && std::string(value) == "1";
}

// The text stays until the next failure on this thread and is not cleared by a success, so it
// means something only right after a failed start.
const std::string& LastStartError() { return tLastError; }

Process::~Process() { Stop(); }

// A name with a slash is used as given, otherwise it is searched for. True means that the child
// was forked; if the exec then fails, the child exits with 127 and Running soon reports false.
bool Process::Start(const std::string& program, const std::vector<std::string>& args, const std::string& logFile) {
    const std::string path = program.find('/') != std::string::npos ? program : FindProgram(program);
    if (path.empty()) return Fail(program + " is not installed");
    // The argument array is completed before the fork, since allocating memory in the child is not
    // allowed when other threads may have held the allocator's lock. The pointers refer into these
    // strings, so the vector must not change after they are taken.
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return Fail("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl has run. If it died before
        // that, the child already has another parent, so it exits instead of living on as an
        // orphan.
        if (::getppid() != parent) ::_exit(127);
        // Truncating gives each start a fresh log, so after several attempts it holds the output
        // of the last one.
        const int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        // Standard input comes from /dev/null so that the program cannot read from the terminal of
        // the test run.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        ::execv(path.c_str(), pointers.data());
        ::_exit(127);
    }
    mPid = pid;
    return true;
}

// Polls without blocking and also reaps the child: waitpid gives 0 only while it is still running.
// After any other result the identifier is forgotten, so that a later Stop cannot signal an
// unrelated process that has been given the same number.
bool Process::Running() {
    if (mPid < 0) return false;
    int status = 0;
    if (::waitpid(mPid, &status, WNOHANG) == 0) return true;
    mPid = -1;
    return false;
}

void Process::Stop() {
    if (mPid < 0) return;
    ::kill(mPid, SIGTERM);
    // The child has five seconds to end by itself, and Running clears the identifier as soon as it
    // does. If it is still set after the loop, the child is killed and reaped with a blocking
    // wait. Calling Stop again does nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (mPid >= 0) {
        ::kill(mPid, SIGKILL);
        ::waitpid(mPid, nullptr, 0);
        mPid = -1;
    }
}

// The field has to include its colon, because the number is parsed from right behind the prefix.
// For "VmHWM:" and a line "VmHWM:    5120 kB" the blanks are skipped and parsing stops at the
// unit, giving 5120. The result is -1 when no line starts with the field.
long ProcessStatusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    const std::string prefix = field;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return -1;
}

// Lets the kernel's peak start again from the current resident size, so that a peak read later
// covers only what ran since. The temporary stream is flushed and closed at the end of the
// statement.
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Binds to port 0, which makes the kernel choose a free port, and reads the choice back. The port
// is free again once the socket is closed, so another program can take it before the server does;
// the callers retry for that reason. Returns 0 on failure.
std::uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool WaitForPort(std::uint16_t port, Process& process, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // A server that has ended, perhaps because its port was taken, will not come up any more,
        // so the caller can try again without sitting out the timeout.
        if (!process.Running()) return false;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

Peer::~Peer() {
    // The server is stopped first so that it no longer writes into the directory being removed.
    // The overload with an error code is used because a destructor must not throw.
    mProcess.Stop();
    if (!mDirectory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(mDirectory, ignored);
    }
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<Nginx> Nginx::Start(const NginxOptions& options) {
    // Owned from the start, so an early return also stops the process and removes the directory.
    std::unique_ptr<Nginx> nginx(new Nginx);
    const std::string openssl = FindProgram("openssl");
    if (FindProgram("nginx").empty()) return Fail("nginx is not installed"), nullptr;
    if (openssl.empty()) return Fail("openssl is not installed"), nullptr;
    nginx->mDirectory = MakeDirectory("nginx");
    const std::string& dir = nginx->mDirectory;
    if (dir.empty()) return Fail("cannot make a temporary directory"), nullptr;
    std::filesystem::create_directories(dir + "/www/auth");
    std::filesystem::create_directories(dir + "/www/chain");
    std::filesystem::create_directories(dir + "/tmp");

    if (!RunToEnd(openssl,
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   dir + "/key.pem", "-out", dir + "/cert.pem", "-days", "2", "-subj", "/CN=localhost", "-addext",
                   "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                  dir + "/openssl.log") ||
        !std::filesystem::exists(dir + "/cert.pem"))
        return Fail("openssl could not make a certificate"), nullptr;
    // The command ends its output with a line break, which is stripped so that the user and the
    // hash form a single line in the password file.
    std::string hash;
    if (!RunToEnd(openssl, {"passwd", "-apr1", kPassword}, dir + "/passwd.log", &hash) || hash.empty())
        return Fail("openssl passwd failed"), nullptr;
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    WriteFile(dir + "/htpasswd", std::string(kUser) + ":" + hash + "\n");

    WriteFile(dir + "/www/hello.txt", "Hello, world!\n");
    WriteFile(dir + "/www/auth/secret.txt", "secret\n");
    std::string text;
    // Adds numbered lines until the text reaches 64 KiB, that is 65536 bytes; the last line may go
    // a little beyond.
    for (int i = 0; text.size() < (64u << 10); ++i) text += "line " + std::to_string(i) + " of a text that compresses well\n";
    WriteFile(dir + "/www/text.txt", text);
    {
        std::ofstream large(dir + "/www/large.bin", std::ios::binary);
    }
    // Growing an empty file sets its length without writing data, and it reads as zero bytes. The
    // stream above is closed by its block before the size is changed.
    std::filesystem::resize_file(dir + "/www/large.bin", options.largeFileBytes);

    for (int attempt = 0; attempt < 5; ++attempt) {
        nginx->mHttpPort = FreePort();
        nginx->mHttpsPort = FreePort();
        // The first port is released before the second is asked for, so the kernel may give the
        // same one twice. Such a pair, or a 0 for failure, uses up one attempt.
        if (nginx->mHttpPort == 0 || nginx->mHttpsPort == 0 || nginx->mHttpPort == nginx->mHttpsPort) continue;
        const std::string http = std::to_string(nginx->mHttpPort), https = std::to_string(nginx->mHttpsPort);
        // With no daemon and no master process, nginx stays the very process that was started, so
        // polling and stopping act on the server itself. Logs and temporary paths all lie in the
        // peer's directory and vanish with it. The chain takes three redirects from /chain/1 to
        // /hello.txt, and /echo returns what nginx saw of the request, with names such as
        // $http_accept filled in by nginx.
        std::ostringstream conf;
        conf << "master_process off;\ndaemon off;\nworker_processes 1;\nuser root;\n"
             << "error_log " << dir << "/error.log warn;\npid " << dir << "/nginx.pid;\n"
             << "events { worker_connections 4096; }\n"
             << "http {\n"
             << "  access_log " << dir << "/access.log;\n"
             << "  client_body_temp_path " << dir << "/tmp/body;\n  proxy_temp_path " << dir << "/tmp/proxy;\n"
             << "  fastcgi_temp_path " << dir << "/tmp/fastcgi;\n  uwsgi_temp_path " << dir << "/tmp/uwsgi;\n"
             << "  scgi_temp_path " << dir << "/tmp/scgi;\n"
             << "  types { text/plain txt; application/octet-stream bin; }\n  default_type application/octet-stream;\n"
             << "  keepalive_requests 1000000;\n  keepalive_timeout 60s;\n"
             << "  gzip on;\n  gzip_types text/plain;\n  gzip_min_length 1;\n"
             << "  server {\n"
             << "    listen 127.0.0.1:" << http << ";\n"
             << "    listen 127.0.0.1:" << https << " ssl;\n"
             << "    server_name localhost;\n"
             << "    ssl_certificate " << dir << "/cert.pem;\n    ssl_certificate_key " << dir << "/key.pem;\n"
             << "    root " << dir << "/www;\n"
             << "    location = /redirect { return 302 /hello.txt; }\n"
             << "    location = /chain/1 { return 302 /chain/2; }\n"
             << "    location = /chain/2 { return 302 /chain/3; }\n"
             << "    location = /chain/3 { return 302 /hello.txt; }\n"
             << "    location = /to-http { return 302 http://127.0.0.1:" << http << "/hello.txt; }\n"
             << "    location = /to-https { return 302 https://127.0.0.1:" << https << "/hello.txt; }\n"
             << "    location /auth/ { auth_basic \"tessel\"; auth_basic_user_file " << dir << "/htpasswd; }\n"
             << "    location = /echo { default_type text/plain; gzip off; return 200 \"method=$request_method\\n"
             << "user-agent=$http_user_agent\\naccept=$http_accept\\nexpect=$http_expect\\n"
             << "content-type=$content_type\\ncontent-length=$content_length\\ncookie=$http_cookie\\n"
             << "x-test=$http_x_test\\naccept-encoding=$http_accept_encoding\\n\"; }\n"
             << "    location = /status/404 { default_type text/plain; return 404 \"missing\\n\"; }\n"
             << "  }\n}\n";
        WriteFile(dir + "/nginx.conf", conf.str());
        // A failure here means that the program could not be launched at all, so another port
        // would not help. The reason has already been set by Start.
        if (!nginx->mProcess.Start("nginx", {"-p", dir, "-c", dir + "/nginx.conf"}, dir + "/nginx.log")) return nullptr;
        // Both listeners have to accept connections before the peer is handed out, so a test can
        // use either at once.
        if (WaitForPort(nginx->mHttpPort, nginx->mProcess) && WaitForPort(nginx->mHttpsPort, nginx->mProcess))
            return nginx;
        // Ends this attempt's server before the next one rewrites the configuration and starts
        // another under the same object.
        nginx->mProcess.Stop();
    }
    Fail("nginx did not start: " + ReadFile(dir + "/nginx.log") + ReadFile(dir + "/error.log"));
    return nullptr;
}

// The path must begin with a slash, since it is appended directly to the port.
std::string Nginx::HttpUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(mHttpPort) + path;
}

std::string Nginx::HttpsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(mHttpsPort) + path;
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<Tinyproxy> Tinyproxy::Start(const std::string& user, const std::string& password) {
    std::unique_ptr<Tinyproxy> proxy(new Tinyproxy);
    if (FindProgram("tinyproxy").empty()) return Fail("tinyproxy is not installed"), nullptr;
    proxy->mDirectory = MakeDirectory("tinyproxy");
    const std::string& dir = proxy->mDirectory;
    if (dir.empty()) return Fail("cannot make a temporary directory"), nullptr;
    for (int attempt = 0; attempt < 5; ++attempt) {
        proxy->mPort = FreePort();
        if (proxy->mPort == 0) continue;
        std::ostringstream conf;
        conf << "Port " << proxy->mPort << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 256\n"
             << "LogFile \"" << dir << "/tinyproxy.log\"\nLogLevel Info\nPidFile \"" << dir << "/tinyproxy.pid\"\n"
             << "Allow 127.0.0.1\nDisableViaHeader Yes\n";
        // An empty user leaves the directive out, and the proxy then asks for no credentials. Both
        // values go in unquoted, separated by a space, so they must not contain spaces themselves.
        if (!user.empty()) conf << "BasicAuth " << user << " " << password << "\n";
        WriteFile(dir + "/tinyproxy.conf", conf.str());
        // The -d option keeps tinyproxy in the foreground, so the child being tracked is the proxy
        // itself and not a parent that exits at once.
        if (!proxy->mProcess.Start("tinyproxy", {"-d", "-c", dir + "/tinyproxy.conf"}, dir + "/stdout.log"))
            return nullptr;
        if (WaitForPort(proxy->mPort, proxy->mProcess)) return proxy;
        proxy->mProcess.Stop();
    }
    // Both logs go into the reason because a startup problem may show up on the output streams or
    // in the proxy's own log.
    Fail("tinyproxy did not start: " + ReadFile(dir + "/stdout.log") + ReadFile(dir + "/tinyproxy.log"));
    return nullptr;
}

std::string Tinyproxy::Address() const { return "127.0.0.1:" + std::to_string(mPort); }

// Reads the file anew on each call, so the result grows as requests pass through; it is empty
// while there is no log file.
std::string Tinyproxy::Log() const { return ReadFile(mDirectory + "/tinyproxy.log"); }

}  // namespace tessel::peers
