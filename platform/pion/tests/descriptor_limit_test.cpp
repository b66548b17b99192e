// A server at the process's descriptor limit. An executable of its own, since it lowers the
// limit for the whole process.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <dirent.h>
#include <vector>

#include <gtest/gtest.h>

#include "server_fixture.hpp"

namespace {

using namespace pion_test;
using namespace tessel_test;
using plinth::logging::kLogLevelWarning;

std::size_t open_descriptors() {
  std::size_t n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
  }
  return n;
}

std::size_t accept_failures() {
  std::size_t n = 0;
  for (const auto& e : logged())
    n += e.level == kLogLevelWarning && e.message.find("Error accepting") == 0;
  return n;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(ServerTest, AtTheDescriptorLimitTheServerServesOnBacksOffAndAcceptsOnceOneCloses) {
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour checker opens a pipe to check memory it reads; without a
  // descriptor it reports errors that are none.
  GTEST_SKIP() << "needs a descriptor-free process, which the sanitizer runtime is not";
#endif
  server->add_resource("/", named("ok"));
  start();
  auto served = std::make_unique<RawClient>(port);
  ASSERT_TRUE(served->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(served->ReadReply().body, "ok");

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = open_descriptors() + 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // Every descriptor taken but one, which the next client takes: the server has none left.
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) filler.push_back(fd);
  ASSERT_FALSE(filler.empty());
  ::close(filler.back());
  filler.pop_back();
  clear_logged();
  RawClient waiting(port);
  ASSERT_TRUE(waiting.Connected());
  ASSERT_TRUE(waiting.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(WaitFor([] { return accept_failures() >= 1; }));

  // The open connection is still served, and accepting waits rather than spins: while it
  // retries three more times the process uses a small part of one core.
  ASSERT_TRUE(served->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(served->ReadReply().body, "ok");
  const std::size_t failures = accept_failures();
  const double cpu_before = cpu_seconds();
  const auto wall_before = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return accept_failures() >= failures + 3; }));
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  EXPECT_LT(cpu_seconds() - cpu_before, 0.5 * wall);

  // A connection that closes frees a descriptor, and the waiting client is accepted.
  served.reset();
  const auto a = waiting.ReadReply();
  EXPECT_EQ(a.body, "ok");
  for (const int fd : filler) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(get("/").body, "ok");
}

}  // namespace
