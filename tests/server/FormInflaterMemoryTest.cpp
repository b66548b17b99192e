// Compressed forms that inflate a thousand times over, uploaded at once: the server's peak
// resident memory stays bounded. An executable of its own, since the peak is the process's.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "tessel_test/Process.h"

namespace tessel::http::server::test {
namespace {

TEST(CompressedFormMemory, FourUploadsInflatingTo900MiBEachStayUnder256MiB) {
  Server server(0, true);
  std::atomic<int> withFields{0};
  std::atomic<int> served{0};
  auto service =
      MakeService([&](const boost::shared_ptr<Request>& request,
                      const boost::shared_ptr<MutableResponse>& r, const ResponseCallback& done) {
        if (!request->GetFormW().empty()) ++withFields;
        ++served;
        r->SetStatus(static_cast<tessel::StatusCode>(200));
        done(r);
      });
  ASSERT_TRUE(server.RegisterService(Text("/up"), service));
  ASSERT_TRUE(server.Start());

  const std::string honest = GzipForm("big", 'z', std::size_t(900) << 20);
  ASSERT_LT(honest.size(), std::size_t(1) << 20);
  // Two tell the truth in their trailer; two claim 1 KiB, so that only the inflation itself can
  // stop them.
  const std::string bodies[] = {honest, honest, WithAnnouncedSize(honest, 1024),
                                WithAnnouncedSize(honest, 1024)};
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (const std::string& body : bodies) {
    clients.emplace_back([&, request = CompressedFormUpload("/up", body)] {
      if (ParseReply(RawExchange(server.GetPort(), request)).status == 200) ++ok;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok, 4);
  EXPECT_EQ(served, 4);
  EXPECT_EQ(withFields, 0) << "none fits the cap";
  const long peakKiB = tessel_test::ProcessStatusKiB("VmHWM:");
  ASSERT_GT(peakKiB, 0);
  const std::size_t peak = static_cast<std::size_t>(peakKiB) * 1024;
  std::printf("peak resident memory: %.1f MiB\n", peak / 1048576.0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own memory makes the peak meaningless";
#else
  EXPECT_LT(peak, std::size_t(256) << 20);
#endif
}

}  // namespace
}  // namespace tessel::http::server::test
