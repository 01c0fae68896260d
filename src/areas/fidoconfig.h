// The reader of husky fidoconfig files: the message areas (EchoArea,
// NetmailArea or NetArea, LocalArea, BadArea, DupeArea) with their base type
// and path, in configuration order.
//
// It follows what the configuration library of those tossers does with a
// file, so that the areas are the ones the tosser stores into:
// - lines: leading blanks ignored; a line ending in a blank and "\" goes on
//   in the next line; a comment is the comment character (default "#",
//   "commentChar c" changes it to one of ! # $ % ;) at the start of a line or
//   with white space before and after it;
// - keywords and variable names in either case; "set NAME=value" (an empty
//   value removes the variable), "[NAME]" expands a set variable, else the
//   environment variable, else nothing; [OS] is UNIX, [module] the tosser's
//   name (hpt unless the caller says otherwise), [configdir] the directory
//   of the configuration file with its trailing "/" ("./" for a bare name);
//   "include FILE" reads FILE by the name as given (a relative one from the
//   current directory); "if A == B" (also !=, =~ and !~ with * and ?
//   patterns, all ignoring case, "not" in front negates), "ifdef NAME",
//   "ifndef NAME", "elseif" or "elif", "else", "endif";
// - a line holding a `command` is reported and skipped: no program is run.
//   An "if" or "elseif" holding one skips every branch of its block;
// - an area line is "<keyword> <name> <path> [options] [links]"; the name
//   may be quoted; the second word is the path when it holds a "/", or the
//   word "passthrough" (or the option -pass) for an area without a base;
//   "-b Squish|Jam|Msg" picks the base type. Without -b an area's base is
//   Squish; an "EchoAreaDefaults" line (options for the EchoArea, BadArea and
//   DupeArea lines after it) starts from Msg, and so does every later
//   "EchoAreaDefaults" line, an empty one or "EchoAreaDefaults off" included.
//   Passthrough areas are left out without a word;
// - "AreaGroup NAME PATTERN..." names tag patterns (blanks or commas
//   between them; another line of the same name adds to them), and
//   "AreaGroupDefaults NAME OPTIONS" gives that group a template: the
//   EchoAreaDefaults in force at that line with OPTIONS over them. An
//   EchoArea, BadArea or DupeArea line whose name (as written, quotes
//   included) matches a pattern of a group starts from the template of the
//   first such group instead of EchoAreaDefaults; a group without an
//   AreaGroupDefaults line gives Squish, as the library's empty template does;
// - there is one bad and one dupe area: a later BadArea or DupeArea line
//   replaces the earlier one, with a warning naming both lines.
//
// Warnings name only lines that decide about areas (area, template, group
// and include lines: a variable that is not set, a `command`, options that
// cannot be used, whose area is then left out), an if holding a `command`,
// and the set and commentChar lines the rest depends on. Warnings and errors
// (the file or an include cannot be read, an include loop, nesting or size
// beyond ReadLimits, a broken if/else/endif structure) carry file and line.
#pragma once

#include <string>
#include <string_view>

#include "areas/area_config.h"

namespace kw::areas {

// The value of [module] unless the caller names its tosser otherwise: the
// configuration is read as that tosser reads it.
inline constexpr char kDefaultModule[] = "hpt";

ConfigResult ReadFidoConfig(const std::string& path, const EnvLookup& env,
                            const ReadLimits& limits = {},
                            std::string_view module = kDefaultModule);

}  // namespace kw::areas
