// Option parsing, type order, list lines and percentages.
#include "stats/command_line.h"

#include <cmath>

#include "msgbase/text.h"

namespace kw {
namespace {

bool HasPrefix(std::string_view arg, std::string_view upper_prefix) {
  if (arg.size() < upper_prefix.size()) return false;
  for (std::size_t i = 0; i < upper_prefix.size(); ++i) {
    char ch = arg[i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch != upper_prefix[i]) return false;
  }
  return true;
}

int SortKey(char ch) {
  const int v = DigitValue(ch);
  return v == 0 ? 10 : v;
}

}  // namespace

void ParseOptions(const std::vector<std::string>& args, Options& opts) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (HasPrefix(arg, "/T:")) {
      opts.TypeList = Cut255(arg.substr(3));
    } else if (HasPrefix(arg, "/O:")) {
      opts.ReportPath = Cut255(arg.substr(3));
    } else if (HasPrefix(arg, "/K:")) {
      opts.KludgeName = Cut255(arg.substr(3));
    }
  }
}

int DigitValue(char ch) {
  return ch >= '0' && ch <= '9' ? ch - '0' : 0;
}

std::string SortTypeList(std::string_view types) {
  // A stable sort by descending key gives the same result as the bubble sort
  // that swaps only when the left key is smaller.
  std::string out(types);
  for (std::size_t i = 1; i < out.size(); ++i) {
    const char ch = out[i];
    std::size_t j = i;
    while (j > 0 && SortKey(out[j - 1]) < SortKey(ch)) {
      out[j] = out[j - 1];
      --j;
    }
    out[j] = ch;
  }
  return out;
}

std::vector<std::string> SplitListLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(Cut255(line));
    start = next;
  }
  return lines;
}

std::string Percent(int64_t a, int64_t b) {
  if (b == 0) return "?%";
  // In integers where they cannot overflow: a / b is seldom exact in binary,
  // and a true half such as 23 / 40 would come out just below .5 in doubles.
  constexpr int64_t kExactLimit = int64_t{1} << 40;
  if (a > -kExactLimit && a < kExactLimit && b > -kExactLimit && b < kExactLimit) {
    const int64_t abs_a = a < 0 ? -a : a;
    const int64_t abs_b = b < 0 ? -b : b;
    const int64_t q = (abs_a * 200 + abs_b) / (abs_b * 2);
    return std::to_string((a < 0) != (b < 0) ? -q : q) + "%";
  }
  const double p = static_cast<double>(a) / static_cast<double>(b) * 100.0;
  return std::to_string(std::llround(p)) + "%";
}

}  // namespace kw
