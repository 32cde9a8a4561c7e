// A stand-in for the tunnel connector, run by the share's tests in its place.
//
// It records how it was started in "$HOME/launch-{pid}" (its arguments one a
// line, then "HOME=", "USERPROFILE=", "cwd=" and whether its standard input
// is the null device) and appends its pid to "$HOME/launches", then follows
// "$HOME/script", one step a line:
//   url           writes an address of its own, "https://fake-{pid}.trycloudflare.com", on standard error
//   out TEXT      writes TEXT and a line feed on standard output
//   err TEXT      the same on standard error
//   close         closes both outputs
//   ignore-term   ignores SIGTERM from here on
//   await NAME    waits until "$HOME/NAME-{pid}" exists
//   exit N        exits with code N
//   signal N      dies by signal N
//   hold          waits until it is ended
// A SIGTERM it does not ignore writes "$HOME/terminated-{pid}" and exits 0.
// Without a script it exits with code 3.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string g_home;
char g_terminated[4096];

extern "C" void on_terminate(int) {
  const int fd = ::open(g_terminated, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) ::close(fd);
  ::_exit(0);
}

void write_line(int fd, const std::string& text) {
  const std::string line = text + "\n";
  (void)::write(fd, line.data(), line.size());
}

bool stdin_is_null_device() {
  struct stat in{}, null{};
  if (::fstat(STDIN_FILENO, &in) != 0 || ::stat("/dev/null", &null) != 0) return false;
  return S_ISCHR(in.st_mode) && in.st_rdev == null.st_rdev;
}

void record_launch(int argc, char** argv) {
  const std::string pid = std::to_string(::getpid());
  std::ofstream record(g_home + "/launch-" + pid);
  for (int i = 0; i < argc; ++i) record << argv[i] << "\n";
  const char* profile = std::getenv("USERPROFILE");
  char cwd[4096] = {};
  record << "HOME=" << g_home << "\n"
         << "USERPROFILE=" << (profile ? profile : "") << "\n"
         << "cwd=" << (::getcwd(cwd, sizeof cwd) ? cwd : "") << "\n"
         << "stdin=" << (stdin_is_null_device() ? "null" : "other") << "\n";
  record.close();
  std::ofstream(g_home + "/launches", std::ios::app) << pid << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const char* home = std::getenv("HOME");
  if (!home) return 3;
  g_home = home;
  const std::string pid = std::to_string(::getpid());
  const std::string terminated = g_home + "/terminated-" + pid;
  if (terminated.size() >= sizeof g_terminated) return 3;
  terminated.copy(g_terminated, terminated.size());
  ::signal(SIGTERM, on_terminate);
  record_launch(argc, argv);

  std::ifstream script(g_home + "/script");
  if (!script) return 3;
  std::vector<std::string> steps;
  for (std::string line; std::getline(script, line);) steps.push_back(line);
  for (const std::string& step : steps) {
    const std::size_t space = step.find(' ');
    const std::string verb = step.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : step.substr(space + 1);
    if (verb == "url") {
      write_line(STDERR_FILENO, "INF |  https://fake-" + pid + ".trycloudflare.com  |");
    } else if (verb == "out") {
      write_line(STDOUT_FILENO, rest);
    } else if (verb == "err") {
      write_line(STDERR_FILENO, rest);
    } else if (verb == "close") {
      ::close(STDOUT_FILENO);
      ::close(STDERR_FILENO);
    } else if (verb == "ignore-term") {
      ::signal(SIGTERM, SIG_IGN);
    } else if (verb == "await") {
      const std::string name = g_home + "/" + rest + "-" + pid;
      while (::access(name.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (verb == "exit") {
      return std::atoi(rest.c_str());
    } else if (verb == "signal") {
      const int number = std::atoi(rest.c_str());
      ::signal(number, SIG_DFL);
      ::raise(number);
    } else if (verb == "hold") {
      for (;;) ::pause();
    }
  }
  return 0;
}
