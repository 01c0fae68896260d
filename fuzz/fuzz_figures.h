// The figures the report kinds take from a message's text (body and quote
// bytes, charset word), compared between the general path's ScanMsgFields
// and a format's, for CompareScanPaths. For the harnesses and tests that
// link the statistics library.
#pragma once

#include <string>

#include "msgbase/message_base.h"
#include "stats/body_scan.h"

namespace kwfuzz {

// From the format's pieces as the run reads them, against the general
// path's whole text, by each way of scanning: "" when they agree.
inline std::string SameBodyFigures(const kw::ScanFields& general, const kw::ScanFields& format) {
  std::string join;
  for (const kw::BodyScanner scanner :
       {kw::BodyScanner::kLines, kw::BodyScanner::kSse2, kw::BodyScanner::kAvx2}) {
    const kw::BodyFigures want = kw::ReadBodyWith(general.text[0], scanner);
    const kw::BodyFigures got =
        kw::ReadBodyOfPiecesWith(format.text, format.text_parts, join, scanner, format.bodiless);
    if (got.body != want.body || got.quoted != want.quoted || got.charset != want.charset)
      return "fields: body figures";
  }
  return {};
}

}  // namespace kwfuzz
