// The kernel's thread id.
#include <plinth/threads/Thread.h>

#include <sys/syscall.h>
#include <unistd.h>

namespace plinth::threads {

std::uint32_t GetCurrentThreadID() noexcept {
  thread_local const std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return id;
}

}  // namespace plinth::threads
