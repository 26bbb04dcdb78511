// A JACK server of its own for one test: jackd on the dummy driver (no
// sound card), under a name no other test uses, stopped when the object
// goes, whatever the outcome.  Clients reach it through
// JACK_DEFAULT_SERVER=Name().
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace wqmd::test {

class DummyJackServer {
 public:
  explicit DummyJackServer(const std::string& tag)
      : name_("wqmd-" + tag + "-" + std::to_string(getpid())) {
    if (access("/usr/bin/jackd", X_OK) != 0) return;
    const char* argv[] = {"jackd", "-n", name_.c_str(), "-d", "dummy", "-r", "48000", "-p", "256", nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, "/usr/bin/jackd", &quiet, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&quiet);
    if (pid_ <= 0) return;
    const std::string wait = "jack_wait -w -t 10 -s '" + name_ + "' > /dev/null 2>&1";
    running_ = std::system(wait.c_str()) == 0;
  }
  ~DummyJackServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  DummyJackServer(const DummyJackServer&) = delete;
  DummyJackServer& operator=(const DummyJackServer&) = delete;

  // False where jackd is not installed or did not come up.
  bool Running() const { return running_; }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
  bool running_ = false;
};

}  // namespace wqmd::test
