// Interop helper over the message base library, driven by the interop tests:
//
//   interop_tool dump <base id>    every message as the library reads it
//   interop_tool write <script>    build bases from a script of messages
//
// Both speak a line format of "KEY value" records in which every byte string
// is hexadecimal, so that names, 8-bit texts and control lines pass through
// unchanged. dump opens the base read-only.
//
// Script records (one per line, in this order within a message):
//   BASE <id>           create the base (JAM emptied, *.MSG directory made)
//   AREATYPE <n>        0 netmail, 1 echomail, 2 local
//   MSG                 start a new message (CreateMsg)
//   FROM|TO|SUBJ <hex>  header fields
//   ATTR <hex>          a library attribute bit to set
//   DATE <y m d h m s>  date written and arrived
//   LINE <hex>          one text line (control lines included)
//   END                 store the message (WriteMsg)
//   DELETE <n>          delete message number n
//   LASTREAD <user> <value>
//   CLOSE               close the base
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "msgbase/address.h"
#include "msgbase/message_base.h"
#include "msgbase/text.h"
#include "opener/opener.h"

namespace {

std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool Unhex(const std::string& h, std::string& out) {
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (h.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < h.size(); i += 2) {
    int a = val(h[i]);
    int b = val(h[i + 1]);
    if (a < 0 || b < 0) return false;
    out += static_cast<char>(a * 16 + b);
  }
  return true;
}

// The whole loaded text, read through the base's own text operations.
std::string LoadedText(kw::MessageBase& base) {
  std::string text;
  base.SeekText(0);
  int32_t left = base.GetTextSize();
  char buf[4096];
  while (left > 0) {
    uint16_t n = static_cast<uint16_t>(left > 4096 ? 4096 : left);
    base.ReadText(buf, n);
    text.append(buf, n);
    left -= n;
  }
  return text;
}

int Dump(const std::string& id) {
  std::unique_ptr<kw::MessageBase> base;
  if (!kw::OpenBaseById(id, base, true)) {
    std::cerr << "cannot open " << id << ": error " << kw::OpenError << "\n";
    return 1;
  }
  std::cout << "COUNT " << base->GetMsgCount() << "\n";
  base->SeekMsg(1);
  while (base->HasMsg()) {
    std::cout << "MSG " << base->GetMsgNum() << "\n";
    if (base->OpenMsg()) {
      kw::FtnAddress orig;
      base->GetOrigAddr(orig);
      std::string from, to, subj;
      base->GetFrom(from);
      base->GetTo(to);
      base->GetSubj(subj);
      std::cout << "ORIG " << kw::AddrToStr4D(orig) << "\n"
                << "FROM " << Hex(from) << "\n"
                << "TO " << Hex(to) << "\n"
                << "SUBJ " << Hex(subj) << "\n"
                << "TEXT " << Hex(LoadedText(*base)) << "\n";
      if (!base->CloseMsg()) std::cout << "CLOSEFAIL\n";
    } else {
      std::cout << "UNREADABLE " << base->GetError() << "\n";
    }
    std::cout << "END\n";
    base->NextMsg();
  }
  kw::CloseBaseById(base);
  return 0;
}

int Fail(int line_no, const std::string& why) {
  std::cerr << "script line " << line_no << ": " << why << "\n";
  return 1;
}

int Write(const std::string& script) {
  std::ifstream in(script);
  if (!in) {
    std::cerr << "cannot read " << script << "\n";
    return 1;
  }
  std::unique_ptr<kw::MessageBase> base;
  bool in_msg = false;
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    std::istringstream words(line);
    std::string key;
    words >> key;
    std::string arg;
    words >> arg;
    std::string bytes;
    if (key.empty()) continue;
    if (key == "BASE") {
      if (base) kw::CloseBaseById(base);
      if (!kw::NewBaseById(arg, base)) return Fail(line_no, "bad id " + arg);
      kw::BaseKind kind;
      std::string path;
      kw::SplitBaseId(arg, kind, path);
      if (!base->CreateBase(path)) return Fail(line_no, "cannot create " + arg);
      continue;
    }
    if (!base) return Fail(line_no, "no BASE before " + key);
    if (key == "AREATYPE") {
      base->SetAreaType(static_cast<uint8_t>(std::stoi(arg)));
    } else if (key == "MSG") {
      if (in_msg) return Fail(line_no, "MSG inside a message");
      if (!base->CreateMsg()) return Fail(line_no, "CreateMsg failed");
      in_msg = true;
    } else if (key == "FROM" || key == "TO" || key == "SUBJ" || key == "LINE") {
      if (!in_msg) return Fail(line_no, key + " outside a message");
      if (!Unhex(arg, bytes)) return Fail(line_no, "bad hex");
      if (key == "FROM") base->SetFrom(bytes);
      if (key == "TO") base->SetTo(bytes);
      if (key == "SUBJ") base->SetSubj(bytes);
      if (key == "LINE") base->WriteLine(bytes);
    } else if (key == "ATTR") {
      base->SetAttr(static_cast<uint32_t>(std::stoul(arg, nullptr, 16)), true);
    } else if (key == "DATE") {
      kw::DateTimeRec dt;
      int rest[5] = {};
      words >> rest[0] >> rest[1] >> rest[2] >> rest[3] >> rest[4];
      dt.Year = static_cast<uint16_t>(std::stoi(arg));
      dt.Month = static_cast<uint16_t>(rest[0]);
      dt.Day = static_cast<uint16_t>(rest[1]);
      dt.Hour = static_cast<uint16_t>(rest[2]);
      dt.Min = static_cast<uint16_t>(rest[3]);
      dt.Sec = static_cast<uint16_t>(rest[4]);
      base->SetDateWritten(dt);
      base->SetDateArrived(dt);
    } else if (key == "END") {
      if (!in_msg) return Fail(line_no, "END outside a message");
      if (!base->WriteMsg()) return Fail(line_no, "WriteMsg failed");
      base->CloseMsg();
      in_msg = false;
    } else if (key == "DELETE") {
      // The navigation finds the message, so every format's position is on it.
      const int32_t n = std::stoi(arg);
      base->SeekMsg(n);
      if (base->GetMsgNum() != n || !base->DeleteMsg()) {
        return Fail(line_no, "cannot delete " + arg);
      }
    } else if (key == "LASTREAD") {
      int32_t value = 0;
      words >> value;
      base->SetLastRead(std::stoi(arg), value);
    } else if (key == "CLOSE") {
      kw::CloseBaseById(base);
    } else {
      return Fail(line_no, "unknown record " + key);
    }
  }
  if (in_msg) return Fail(line_no, "script ends inside a message");
  if (base) kw::CloseBaseById(base);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "dump") return Dump(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "write") return Write(argv[2]);
  std::cerr << "usage: interop_tool dump <base id> | write <script>\n";
  return 2;
}
