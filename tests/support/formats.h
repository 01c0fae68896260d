// The three formats as one table, for suites that run once per format:
// the identifier letter and base name of each, a base of messages filled
// through the opener, and a read-back of every message a walk reaches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "message_text.h"
#include "msgbase/errors.h"
#include "msgbase/message_base.h"
#include "opener/opener.h"
#include "test_files.h"

namespace kwtest {

// One format of the table the tests run over.
struct Format {
  const char* name;
  char kind;              // identifier letter
  int32_t write_error;    // code a failed write leaves; 0: only false
  const char* base_name;  // the path below the test directory
};

inline const Format kFormats[] = {
    {"jam", 'J', kw::kErrJamStream, "base"},
    {"squish", 'S', kw::kErrSqData, "base"},
    {"msgdir", 'M', 0, "area"},
};

// How GoogleTest shows a Format parameter.
inline void PrintTo(const Format& f, std::ostream* os) {
  *os << f.name;
}

inline std::string BaseId(const Format& f, const TempDir& dir) {
  return std::string(1, f.kind) + (dir / f.base_name);
}

// What a reader sees of one message.
struct Seen {
  int32_t num = 0;
  std::string from;
  std::string subj;
  std::string text;
  bool operator==(const Seen&) const = default;
};

// Every message a read-only open walks to, in order; messages that fail to
// load are left out.
inline std::vector<Seen> ReadAll(const std::string& id) {
  std::vector<Seen> out;
  std::unique_ptr<kw::MessageBase> b;
  if (!kw::OpenBaseById(id, b, /*read_only=*/true)) return out;
  for (b->SeekMsg(1); b->HasMsg(); b->NextMsg()) {
    if (!b->OpenMsg()) continue;
    Seen s;
    s.num = b->GetMsgNum();
    b->GetFrom(s.from);
    b->GetSubj(s.subj);
    s.text = TextOf(*b);
    out.push_back(s);
    (void)b->CloseMsg();
  }
  (void)kw::CloseBaseById(b);
  return out;
}

// Stores one message on an open base; false when any step fails.
inline bool StoreMessage(kw::MessageBase& b, const std::string& from, const std::string& tid,
                         const kw::FtnAddress& orig, int body_lines) {
  if (!b.CreateMsg()) return false;
  b.SetFrom(from);
  b.SetTo("All");
  b.SetSubj("About " + from);
  b.SetOrigAddr(orig, true);
  b.AddKludge("\x01TID: " + tid);
  for (int i = 0; i < body_lines; ++i)
    b.WriteLine("Body line " + std::to_string(i) + " of " + from);
  const bool ok = b.WriteMsg();
  (void)b.CloseMsg();
  return ok;
}

// A new base holding count messages from 2:5020/1 upwards.
inline bool MakeBase(const std::string& id, int count, const std::string& tid = "kwtest 1") {
  kw::BaseKind kind;
  std::string path;
  kw::SplitBaseId(id, kind, path);
  if (kind == kw::kBaseMsgDir) std::filesystem::create_directories(path);
  std::unique_ptr<kw::MessageBase> b;
  if (!kw::NewBaseById(id, b) || !b->CreateBase(path)) return false;
  (void)kw::CloseBaseById(b);
  if (!kw::OpenBaseById(id, b)) return false;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    ok = StoreMessage(*b, "Sysop " + std::to_string(i + 1), tid,
                      kw::FtnAddress{2, 5020, static_cast<int16_t>(i + 1), 0}, 3);
  }
  return kw::CloseBaseById(b) && ok;
}

}  // namespace kwtest
