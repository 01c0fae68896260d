// The reader behind ReadFidoConfig. fidoconfig.cc follows the lines,
// comments, variables, includes and conditions of a configuration;
// fidoconfig_areas.cc reads its area lines, templates and groups. Only these
// two files include this header.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "areas/area_config.h"

namespace kw::areas::fidoconfig {

struct IfFrame {
  bool state = false;     // this branch is taken
  bool in_else = false;   // the "else" has been seen
  bool was_true = false;  // some branch of the block has been taken
  std::string file;
  int line = 0;
};

// The options of a template (EchoAreaDefaults, AreaGroupDefaults) that
// decide where an area is stored. No format yet (a template never set, or
// a group without AreaGroupDefaults) leaves the area at Squish.
struct Template {
  std::optional<BaseFormat> format;
  bool passthrough = false;
};

// An AreaGroup: its name and the tag patterns of every AreaGroup line of
// that name, and the template of its last AreaGroupDefaults line.
struct Group {
  std::string name;
  std::vector<std::string> patterns;
  Template defaults;
};

class Reader {
 public:
  Reader(const EnvLookup& env, const ReadLimits& limits, std::string_view module);

  ConfigResult Run(const std::string& path);

 private:
  // Lines, variables, includes and conditions (fidoconfig.cc).
  void Warn(const std::string& file, int line, std::string text);
  bool Fail(const std::string& file, int line, std::string text);
  bool Active() const;
  std::optional<std::string> GetVar(std::string_view name) const;
  void SetVar(std::string_view name, std::string_view value);

  enum class Expanded { kOk, kCommand, kTooLong };

  bool ExpandedTooLong(const std::string& file, int line);
  Expanded Expand(std::string_view in, std::string& out, std::vector<std::string>* unset);
  static bool Evaluate(std::string_view expr, bool& result);
  bool ReadFile(const std::string& name, const std::string& from_file, int from_line, int depth);
  bool LoadFile(const std::string& name, const std::string& from_file, int from_line, int depth,
                std::string& key, std::string& bytes);
  bool ReadLines(std::string_view bytes, const std::string& name, int depth);
  std::string_view StripComment(std::string_view s) const;
  bool Line(std::string_view raw, const std::string& file, int line, int depth);
  static bool IsIfStructure(const std::string& word);
  bool IfStructureLine(const std::string& word, std::string_view rest, const std::string& file,
                       int line);
  bool IfLine(const std::string& word, std::string_view rest, const std::string& file, int line);
  bool ElseIfLine(const std::string& word, std::string_view rest, const std::string& file,
                  int line);
  void CommentCharLine(std::string_view rest, const std::string& file, int line);
  static bool DefinesAreas(const std::string& keyword);
  bool ExpandedLine(std::string_view text, const std::string& file, int line, int depth);
  void SetLine(std::string_view args, const std::string& file, int line);
  bool Condition(const std::string& word, std::string_view rest, const std::string& file, int line,
                 IfFrame& frame);

  // Area lines, templates and groups (fidoconfig_areas.cc).
  void KeywordLine(const std::string& keyword, const std::vector<std::string_view>& words,
                   const std::string& file, int line);
  void ReplaceSingleArea(AreaKind kind, const std::string& file, int line);
  Template TemplateFrom(const std::vector<std::string_view>& words, std::size_t first,
                        Template base, const std::string& what, const std::string& file, int line);
  void DefaultsLine(const std::vector<std::string_view>& words, const std::string& file, int line);
  Group* FindGroup(std::string_view name);
  void GroupLine(const std::vector<std::string_view>& words, const std::string& file, int line);
  void GroupDefaultsLine(const std::vector<std::string_view>& words, const std::string& file,
                         int line);
  Template TemplateFor(std::string_view name) const;
  void AreaLine(AreaKind kind, bool use_defaults, const std::vector<std::string_view>& words,
                const std::string& file, int line);

  EnvLookup env_;
  ReadLimits limits_;
  ConfigResult result_;
  std::map<std::string, std::string> vars_;  // by lower-case name
  std::vector<IfFrame> ifs_;
  std::vector<std::string> reading_;          // the files being read, as absolute paths
  Template echo_defaults_;                    // EchoAreaDefaults; no format before the first
  std::vector<Group> groups_;                 // in the order of their first AreaGroup line
  std::optional<Note> bad_line_, dupe_line_;  // where BadArea and DupeArea were last defined
  char comment_char_ = '#';
  int64_t lines_ = 0;
  int64_t bytes_ = 0;
};

}  // namespace kw::areas::fidoconfig
