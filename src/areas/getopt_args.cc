/*
 * Copies the arguments, points argv into those copies, then resets getopt's global state.
 */
#include "areas/getopt_args.h"

#include <getopt.h>

namespace kw::areas {

GetoptArgs::GetoptArgs(std::string_view program, const std::vector<std::string>& args) {
  strings_.reserve(args.size() + 1);
  strings_.emplace_back(program);
  strings_.insert(strings_.end(), args.begin(), args.end());
  pointers_.reserve(strings_.size() + 1);
  // Runs only once strings_ is complete, since a later reallocation would leave these pointers
  // dangling.
  for (std::string& s : strings_)
    pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
  optind = 0;
  opterr = 1;
}

}  // namespace kw::areas
