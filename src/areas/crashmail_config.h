// The reader of crashmail configuration (prefs) files: the AREA, NETMAIL and
// LOCALAREA lines that store into a base, in configuration order.
//
// As crashmail reads its file: a line is words separated by blanks; a word
// may be "quoted" (it then runs to the next quote, blanks included) and a
// backslash takes the next character as it is. A line whose first word
// starts with ";" is a comment; keywords are matched in either case. An area
// line is "<keyword> <tag> <aka> [MSG|JAM <path>]": without a base type the
// area is passthrough and left out; the tag BAD is the bad-mail area;
// DEFAULT and DEFAULT_<groups> are templates for new areas, not areas; an
// area followed by an UNCONFIRMED line is not yet an area. There is no
// include.
#pragma once

#include <string>

#include "areas/area_config.h"

namespace kw::areas {

ConfigResult ReadCrashmailConfig(const std::string& path, const ReadLimits& limits = {});

}  // namespace kw::areas
