// The server's certificate against openssl s_server on 127.0.0.1: checked by default, each fault
// failing with the secure-failure error and the flag that names it, and the security flags
// switching off exactly the checks they name.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Exchange.h"
#include "tessel_test/Peers.h"

namespace winhttp::test {
namespace {

// Made at build time by make_certificates.sh (see this folder's CMakeLists.txt).
constexpr const char* kCertificates = WINHTTP_TEST_CERTIFICATES;

// Makes one TCP connect to loopback and drops it without a TLS handshake, so true means only that
// something listens on the port. If no socket can be made, connect fails on the bad descriptor and
// the answer is false.
bool Accepts(std::uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return connected;
}

// openssl s_server presenting one certificate and answering every GET with a status page.
class TlsServer : public tessel_test::Peer {
 public:
  // Returns a running server owned by the caller, or null when the certificate file is absent, no
  // temporary directory can be made, or Serve reports failure. The file is looked up first, so a
  // missing certificate leaves no directory behind.
  static std::unique_ptr<TlsServer> Start(const std::string& certificate) {
    std::unique_ptr<TlsServer> server(new TlsServer);
    const std::string cert = std::string(kCertificates) + "/" + certificate;
    if (!std::filesystem::exists(cert)) return nullptr;
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to the literal.
    char directory[] = "/tmp/tessel-s_server-XXXXXX";
    if (mkdtemp(directory) == nullptr) return nullptr;
    server->mDirectory = directory;
    TlsServer& s = *server;
    std::vector<std::string> args;  // chosen with the port, before each start
    const bool served = s.Serve(
        "openssl", args, "s_server.log",
        [&] {
          // A port found free can be taken by another process before openssl binds it, so the port
          // and the arguments that carry it are chosen together on each call.
          s.mPort = tessel_test::FreePort();
          // The certificates are all presented with the one key.pem, so each has to be made for
          // that key.
          args = {"s_server",
                  "-quiet",
                  "-www",
                  "-accept",
                  "127.0.0.1:" + std::to_string(s.mPort),
                  "-cert",
                  cert,
                  "-key",
                  std::string(kCertificates) + "/key.pem"};
          return s.mPort != 0;
        },
        [&] { return Accepts(s.mPort); }, {});
    return served ? std::move(server) : nullptr;
  }
  // The host is an address and not a name, so a certificate passes the name check only if it
  // covers 127.0.0.1.
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(mPort) + "/"; }

 private:
  TlsServer() = default;
  std::uint16_t mPort = 0;
};

// The expected error follows from failure: a nonzero flag also demands
// ERROR_WINHTTP_SECURE_FAILURE, while 0 demands status 200 and no flags.
struct CertificateCase {
  const char* name;
  const char* certificate;
  DWORD ignore;   // WINHTTP_OPTION_SECURITY_FLAGS
  DWORD failure;  // the secure-failure flag, 0 when the request must succeed
};

class CertificateTest : public testing::TestWithParam<CertificateCase> {};

TEST_P(CertificateTest, ChecksWhatTheFlagsLeaveOn) {
  const CertificateCase& c = GetParam();
  TESSEL_REQUIRE_PROGRAM("openssl");
  TESSEL_START_PEER(server, TlsServer::Start(c.certificate));
  Session session;
  Exchange exchange(session.handle, server->Url(), "GET", "", [&c](HINTERNET r) {
    // WinHttpSetOption takes a pointer to non-const data, hence the copy. With 0 the option is not
    // touched, so those rows test the defaults.
    DWORD flags = c.ignore;
    if (flags != 0)
      EXPECT_TRUE(WinHttpSetOption(r, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags));
  });
  const Outcome outcome = exchange.Run();
  ASSERT_TRUE(outcome.finished);
  if (c.failure == 0) {
    EXPECT_EQ(outcome.error, 0u);
    EXPECT_EQ(outcome.status, 200u);
    EXPECT_EQ(outcome.secureFlags, 0u);
  } else {
    EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_WINHTTP_SECURE_FAILURE));
    EXPECT_EQ(outcome.secureFlags, c.failure);
    // The comparison is exact in order and number: the secure failure is announced before the
    // request error, and no other notification may appear in the list.
    EXPECT_EQ(outcome.notifications, (std::vector<DWORD>{WINHTTP_CALLBACK_STATUS_SECURE_FAILURE,
                                                         WINHTTP_CALLBACK_STATUS_REQUEST_ERROR}));
  }
}

constexpr DWORD kAll = SECURITY_FLAG_IGNORE_ALL_CERT_ERRORS;
constexpr DWORD kCA = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
constexpr DWORD kName = SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
constexpr DWORD kDate = SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
constexpr DWORD kUsage = SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
// Rows for expired and client-only certificates expect this flag too, since the table treats
// authority, dates and usage as one chain check.
constexpr DWORD kUntrusted = WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
constexpr DWORD kWrongName = WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;

// other-host.pem shows how the checks rank: with no flags the expected failure is kUntrusted,
// although the name is wrong too; with kCA | kDate | kUsage the chain is off and kWrongName comes
// through; kAll removes that as well.
INSTANTIATE_TEST_SUITE_P(
    Certificates, CertificateTest,
    testing::Values(CertificateCase{"SelfSigned", "good.pem", 0, kUntrusted},
                    CertificateCase{"SelfSignedAllIgnored", "good.pem", kAll, 0},
                    CertificateCase{"SelfSignedChainIgnored", "good.pem", kCA | kDate | kUsage, 0},
                    // One or two of the chain's flags alone leave all of its checks on.
                    CertificateCase{"SelfSignedOnlyCAIgnored", "good.pem", kCA | kName, kUntrusted},
                    CertificateCase{"Expired", "expired.pem", 0, kUntrusted},
                    CertificateCase{"ExpiredDateNotIgnored", "expired.pem", kCA | kName | kUsage,
                                    kUntrusted},
                    CertificateCase{"ExpiredAllIgnored", "expired.pem", kAll, 0},
                    CertificateCase{"OtherHost", "other-host.pem", 0, kUntrusted},
                    CertificateCase{"OtherHostChainIgnored", "other-host.pem", kCA | kDate | kUsage,
                                    kWrongName},
                    CertificateCase{"OtherHostAllIgnored", "other-host.pem", kAll, 0},
                    CertificateCase{"OtherAddress", "other-ip.pem", 0, kUntrusted},
                    CertificateCase{"OtherAddressChainIgnored", "other-ip.pem",
                                    kCA | kDate | kUsage, kWrongName},
                    CertificateCase{"OtherAddressAllIgnored", "other-ip.pem", kAll, 0},
                    CertificateCase{"ClientOnly", "client-only.pem", 0, kUntrusted},
                    CertificateCase{"ClientOnlyUsageNotIgnored", "client-only.pem",
                                    kCA | kDate | kName, kUntrusted},
                    CertificateCase{"ClientOnlyAllIgnored", "client-only.pem", kAll, 0}),
    [](const testing::TestParamInfo<CertificateCase>& info) {
      // Google Test needs these names unique within the suite and made of letters, digits and
      // underscores.
      return std::string(info.param.name);
    });

// A connection, or a TLS session, made while checks were off is never taken up by a request that
// checks.
TEST(Certificates, ARequestWithoutChecksLeavesNothingBehindForOneWithThem) {
  TESSEL_REQUIRE_PROGRAM("openssl");
  TESSEL_START_PEER(server, TlsServer::Start("good.pem"));
  Session session;
  // The second round also puts an unchecked request after a failed checked one, all on one
  // session, so that anything it kept could be taken up.
  for (int round = 0; round < 2; ++round) {
    Exchange unchecked(session.handle, server->Url(), "GET", "", [](HINTERNET r) {
      DWORD flags = kAll;
      EXPECT_TRUE(WinHttpSetOption(r, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags));
    });
    // Status 200 proves that an unchecked handshake was completed, without which the checked
    // request below would show nothing.
    EXPECT_EQ(unchecked.Run().status, 200u);
    Exchange checked(session.handle, server->Url());
    const Outcome outcome = checked.Run();
    EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_WINHTTP_SECURE_FAILURE));
    EXPECT_EQ(outcome.secureFlags, kUntrusted);
  }
}

}  // namespace
}  // namespace winhttp::test
