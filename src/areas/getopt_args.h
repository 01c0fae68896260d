// The argument vector that the C library's getopt_long scans, made from a
// program's arguments, for the programs that parse their options with it
// (kwibbler-areas and kwibbler-post).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kw::areas {

// argv[0] the program's name, then a copy of args, then a null pointer (the
// copies stay alive, and getopt_long may reorder them, as long as the
// object). Making one also resets getopt_long's scan (optind 0, its
// messages on standard error), so that each parse starts afresh, also when
// a test runs a program more than once in a process.
class GetoptArgs {
 public:
  GetoptArgs(std::string_view program, const std::vector<std::string>& args);
  GetoptArgs(const GetoptArgs&) = delete;
  GetoptArgs& operator=(const GetoptArgs&) = delete;

  int argc() const { return static_cast<int>(strings_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

}  // namespace kw::areas
