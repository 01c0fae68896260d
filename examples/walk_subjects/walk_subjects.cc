// walk_subjects: opens a message base by its identifier (J, M or S followed
// by the base path) and prints the number and subject of every message.
//
//   walk_subjects Jmail/jam/fido_test
#include <iostream>
#include <memory>
#include <string>

#include "msgbase/errors.h"
#include "msgbase/message_base.h"
#include "opener/opener.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: walk_subjects <base id>\n";
    return 2;
  }
  std::unique_ptr<kw::MessageBase> base;
  if (!kw::OpenBaseById(argv[1], base, /*read_only=*/true)) {
    std::cerr << argv[1] << " - " << kw::ErrorText(kw::OpenError) << "\n";
    return 1;
  }
  base->SeekMsg(1);
  while (base->HasMsg()) {
    if (base->OpenMsgHeader()) {
      std::string subject;
      base->GetSubj(subject);
      std::cout << base->GetMsgNum() << ": " << subject << "\n";
      base->CloseMsg();
    }
    base->NextMsg();
  }
  kw::CloseBaseById(base);
  return 0;
}
