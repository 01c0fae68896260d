// Test support: runs a built program as a child process in a working
// directory, with extra environment variables and a standard input, and
// returns its exit code and the bytes of its standard output and error.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_files.h"

namespace kwtest {

struct ProgramResult {
  int code = -1;
  std::string out;
  std::string err;
};

// env entries are set in the child (an empty value sets the variable empty;
// unset_env names variables removed). Output goes through files in cwd,
// which are removed again.
inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& cwd, const std::string& input = "",
                                const std::map<std::string, std::string>& env = {},
                                const std::vector<std::string>& unset_env = {}) {
  const std::string in_path = cwd + "/.stdin", out_path = cwd + "/.stdout",
                    err_path = cwd + "/.stderr";
  WriteFile(in_path, input);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (!std::freopen(in_path.c_str(), "r", stdin) ||
        !std::freopen(out_path.c_str(), "w", stdout) ||
        !std::freopen(err_path.c_str(), "w", stderr)) {
      ::_exit(126);
    }
    for (const auto& [name, value] : env)
      ::setenv(name.c_str(), value.c_str(), 1);
    for (const std::string& name : unset_env)
      ::unsetenv(name.c_str());
    std::vector<std::string> copy = args;
    std::string prog = program;
    std::vector<char*> argv{prog.data()};
    for (std::string& a : copy)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ProgramResult r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  for (const std::string& p : {in_path, out_path, err_path})
    std::filesystem::remove(p);
  return r;
}

}  // namespace kwtest
