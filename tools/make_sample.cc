// make_sample: writes the small *.MSG area of the README's worked example.
// Ten echomail messages from eight systems carry the TID lines of three
// made-up programs in several versions; one message has no TID line and one
// system wrote twice with the same program. The messages are written with
// the library's own operations (CreateMsg, the setters, WriteMsg).
//
// Usage: make_sample <directory>. The directory is created; one that already
// holds messages is refused, so a second run never doubles the sample.
#include <cstdio>
#include <memory>
#include <string>

#include "msgbase/address.h"
#include "msgbase/message_base.h"
#include "opener/opener.h"

namespace {

struct SampleMsg {
  const char* from;
  const char* addr;
  const char* tid;  // nullptr: the message has no TID line
  const char* subject;
  const char* body;
};

constexpr SampleMsg kSample[] = {
    {"Ann Walker", "2:5020/1", "HopTosser 2.1 lnx", "Hello all", "First post in the new area."},
    {"Ann Walker", "2:5020/1", "HopTosser 2.1 lnx", "Re: Hello all", "And a second one."},
    {"Bob Miller", "2:5020/2", "HopTosser 2.1 w32", "Uplink", "Who feeds this area?"},
    {"Carl Smith", "2:5020/3", "HopTosser 2.0 lnx", "Re: Uplink", "My node does."},
    {"Dora Field", "2:5020/4", "Ferrymail 1.07", "Points", "My point will post too."},
    {"Ed Field", "2:5020/4.1", "Ferrymail 1.07", "Re: Points", "Here I am."},
    {"Fay Stone", "2:5020/5", "Ferrymail 1.10", "Upgrade", "The new version runs fine."},
    {"Gus Lane", "1:123/45", "NodeKit 0.9 beta", "Greetings", "Greetings from zone 1."},
    {"Hal Brook", "2:5020/6", nullptr, "No tearline", "Typed by hand."},
    {"Ivy Marsh", "3:633/1", "HopTosser 2.1 lnx", "Zone 3", "Reading this area from zone 3."},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: make_sample <directory>\n");
    return 1;
  }
  const std::string dir = argv[1];
  std::unique_ptr<kw::MessageBase> base;
  if (!kw::NewBaseById("M" + dir, base) || !base->CreateBase(dir)) {
    std::fprintf(stderr, "make_sample: cannot create the area %s\n", dir.c_str());
    return 1;
  }
  if (base->GetMsgCount() != 0) {
    std::fprintf(stderr, "make_sample: %s already holds messages\n", dir.c_str());
    kw::CloseBaseById(base);
    return 1;
  }
  base->SetFlag(kw::kFlagEchomail, true);
  for (const SampleMsg& m : kSample) {
    kw::FtnAddress addr;
    if (!kw::StrToAddr(m.addr, addr) || !base->CreateMsg()) {
      std::fprintf(stderr, "make_sample: cannot create a message in %s\n", dir.c_str());
      kw::CloseBaseById(base);
      return 1;
    }
    base->SetFrom(m.from);
    base->SetTo("All");
    base->SetSubj(m.subject);
    base->SetAttr(kw::AttrLocal, true);
    base->SetOrigAddr(addr, /*new_serial=*/true);
    if (m.tid != nullptr) base->AddKludge(std::string("\x01TID: ") + m.tid);
    base->SeekText(base->GetTextSize());
    base->WriteLine(m.body);
    base->WriteLine("");
    base->WriteLine("---");
    base->WriteOrigin(addr, "The sample area");
    if (!base->WriteMsg()) {
      std::fprintf(stderr, "make_sample: cannot write a message in %s\n", dir.c_str());
      kw::CloseBaseById(base);
      return 1;
    }
    base->CloseMsg();
  }
  kw::CloseBaseById(base);
  return 0;
}
