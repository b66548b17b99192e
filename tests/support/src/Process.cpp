/*
 * Starts child processes with fork and exec, their input from /dev/null and their output to a log
 * file or a given descriptor. Spawn stores the child's pid in mPid; Running, Wait and Stop set it
 * back to -1 once the child is reaped, so no later call signals a pid that the kernel has given to
 * another process. RunProgram builds on this to run one command to its end and collect its output.
 * The remaining helpers read or change figures and limits of the calling process itself.
 */
#include "tessel_test/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tessel_test/Wait.h"

namespace tessel_test {

namespace {

thread_local std::string tLastError;

bool Fail(const std::string& why) {
  tLastError = why;
  return false;
}

}  // namespace

const std::string& LastProcessError() { return tLastError; }

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  // Daemons are often installed in directories that an ordinary user's PATH lacks. They come last,
  // so PATH still decides first.
  dirs += ":/usr/sbin:/sbin:/usr/local/sbin";
  std::stringstream stream(dirs);
  for (std::string dir; std::getline(stream, dir, ':');) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool ProgramAvailable(const std::string& name) { return !FindProgram(name).empty(); }

Process::~Process() { Stop(); }

bool Process::Start(const std::string& program, const std::vector<std::string>& args,
                    const std::string& logFile) {
  return Spawn(program, args, -1, logFile);
}

// Output goes to `outputFd` when it is not -1 (standard error then to /dev/null), else both
// standard output and error to `logFile`.
bool Process::Spawn(const std::string& program, const std::vector<std::string>& args, int outputFd,
                    const std::string& logFile) {
  // A name with a slash is taken as a path without a check; if it cannot be executed, the child
  // exits with 127.
  const std::string path = program.find('/') != std::string::npos ? program : FindProgram(program);
  if (path.empty()) return Fail(program + " is not installed");
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  // The pointers refer into the strings of `argv`, which must not change from here on. All of this
  // is built before the fork because the child must not allocate memory.
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return Fail("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before the death signal was set up, the signal would never come. The
    // child has another parent by then, so it ends itself.
    if (::getppid() != parent) ::_exit(127);
    if (outputFd >= 0) {
      ::dup2(outputFd, 1);
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 2);
    } else {
      const int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
    }
    const int input = ::open("/dev/null", O_RDONLY);
    if (input >= 0) ::dup2(input, 0);
    ::execv(path.c_str(), pointers.data());
    ::_exit(127);
  }
  // True means only that the fork worked; a failed exec shows later as exit code 127.
  mPid = pid;
  return true;
}

bool Process::Running() {
  if (mPid < 0) return false;
  int status = 0;
  // 0 means that the child still runs. Any other result ends the tracking, and the exit status is
  // dropped, so a later Wait returns -1.
  if (::waitpid(mPid, &status, WNOHANG) == 0) return true;
  mPid = -1;
  return false;
}

int Process::Wait() {
  if (mPid < 0) return -1;
  int status = 0;
  const pid_t ended = ::waitpid(mPid, &status, 0);
  mPid = -1;
  // A child killed by a signal has no exit code and gives -1, just like no child at all.
  return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// May be called again, or after the child has ended, since mPid is then -1. The wait reaps the
// child through Running.
void Process::Stop() {
  if (mPid < 0) return;
  ::kill(mPid, SIGTERM);
  // A peer gets a few seconds to clean up after itself before it is killed.
  if (!WaitFor([this] { return !Running(); }, std::chrono::seconds(5))) {
    ::kill(mPid, SIGKILL);
    ::waitpid(mPid, nullptr, 0);
    mPid = -1;
  }
}

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty()) return -1;
  // Close-on-exec, so that children started at the same time by other threads do not hold the
  // write end open.
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  Process process;
  const bool started = process.Spawn(
      argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), pipeFds[1], {});
  ::close(pipeFds[1]);
  // The parent's write end is closed by now, or read would never report the end. Reading comes
  // before Wait because a child that fills the pipe blocks until someone empties it.
  if (started) {
    char buffer[16384];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
      if (output != nullptr) output->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  return started ? process.Wait() : -1;
}

long ProcessStatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  const std::string prefix = field;
  // The field includes its colon: "VmHWM:" on the line "VmHWM:    5120 kB" gives 5120, as stol
  // skips the blanks and stops at the unit.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

unsigned long RaiseDescriptorLimit(unsigned long wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur >= wanted) return limit.rlim_cur;
  // Raising the hard limit needs privileges. With limits 1024 and 4096 and 10000 wanted, an
  // ordinary user is refused here and gets 4096 below. The caller must check the returned value,
  // which may be less than `wanted`.
  rlimit raised{wanted, std::max<rlim_t>(limit.rlim_max, wanted)};
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    raised = {limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return limit.rlim_cur;
  }
  return raised.rlim_cur;
}

}  // namespace tessel_test
