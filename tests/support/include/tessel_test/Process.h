#pragma once
// Child processes of tests (peers, clients such as curl) and figures of the test process itself.
// Every child dies with the test process, so a crashed test leaves no program running.
#include <string>
#include <vector>

namespace tessel_test {

// The path of `name` in PATH or the system's sbin folders; empty when it is not installed.
std::string FindProgram(const std::string& name);
bool ProgramAvailable(const std::string& name);

// A child process that dies with its parent; stopped (TERM, then KILL) when the object goes.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Runs `program` (looked up with FindProgram unless it is a path) with `args`, its standard
  // output and error going to `logFile`. False (and LastProcessError says why) when it could not.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::string& logFile);
  bool Running();
  // Waits for the end; the exit status, or -1 when the process was killed or none runs.
  int Wait();
  void Stop();

 private:
  friend int RunProgram(const std::vector<std::string>&, std::string*);
  bool Spawn(const std::string& program, const std::vector<std::string>& args, int outputFd,
             const std::string& logFile);

  int mPid = -1;
};

// Why the last Start of this thread failed.
const std::string& LastProcessError();

// Runs argv[0] with the rest as arguments to its end; its exit status (-1 when it could not run
// or was killed). Standard output goes to `output` when given, standard error is dropped.
int RunProgram(const std::vector<std::string>& argv, std::string* output);

// A field of /proc/self/status in KiB ("VmHWM:", "VmRSS:"), or -1.
long ProcessStatusKiB(const char* field);
// Starts a new peak for VmHWM (Linux: 5 written to /proc/self/clear_refs).
void ResetPeakResident();
// Raises this process's descriptor limit to at least `wanted` as far as it may; returns the limit
// in force afterwards.
unsigned long RaiseDescriptorLimit(unsigned long wanted);

}  // namespace tessel_test
