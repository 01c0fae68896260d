// Failing calls injected through the file-system twin, without child
// processes, resource limits or special devices: every change a store makes
// fails in turn (EIO, ENOSPC, or a write that stores half its bytes), and the
// store must say so, with the format's code, unless the message is stored
// whole all the same.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fault_fs.h"
#include "fault_support.h"

namespace kwfault {
namespace {

using Fault = kwtest::FaultFileSystem::Fault;

class InjectedFaults : public ::testing::TestWithParam<Format> {};

INSTANTIATE_TEST_SUITE_P(Formats, InjectedFaults, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// Stores one message on an open base; returns the step that failed ("" when
// none) and leaves the error code in code.
std::string TryStore(kw::MessageBase& b, int32_t& code) {
  if (!b.CreateMsg()) return "CreateMsg";
  b.SetFrom("Faulty");
  b.SetTo("All");
  b.SetSubj("Faulty store");
  for (int i = 0; i < 40; ++i)
    b.WriteLine("Line " + std::to_string(i) + " of a message that takes more than one write");
  const bool ok = b.WriteMsg();
  code = b.GetError();
  (void)b.CloseMsg();
  return ok ? "" : "WriteMsg";
}

TEST_P(InjectedFaults, EveryFailedChangeOfAStoreIsReported) {
  const Format f = GetParam();
  struct {
    const char* name;
    Fault fault;
    int error;
  } const kinds[] = {{"EIO", Fault::kFail, EIO},
                     {"ENOSPC", Fault::kFail, ENOSPC},
                     {"short", Fault::kShort, ENOSPC}};
  for (const auto& k : kinds) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(k.name) + " at change " + std::to_string(nth));
      kwtest::TempDir dir;
      const std::string id = BaseId(f, dir);
      ASSERT_TRUE(MakeBase(id, 2));
      std::unique_ptr<kw::MessageBase> b;
      ASSERT_TRUE(kw::OpenBaseById(id, b));
      kwtest::FaultFileSystem faults;
      std::string failed;
      int32_t code = 0;
      {
        kwtest::ScopedFileSystem installed(faults);
        faults.Arm(k.fault, nth, k.error);
        failed = TryStore(*b, code);
      }
      (void)kw::CloseBaseById(b);
      if (!faults.fired()) {
        EXPECT_EQ(failed, "");
        EXPECT_GT(nth, 1);
        break;
      }
      if (failed == "WriteMsg" && f.write_error != 0) {
        EXPECT_EQ(code, f.write_error);
      }
      // The messages stored before are still there; a store reported as
      // done is there whole (a failure after that, of the base header's
      // counters, may go unreported).
      const auto after = ReadAll(id);
      ASSERT_GE(after.size(), 2u);
      EXPECT_EQ(after[0].from, "Sysop 1");
      EXPECT_EQ(after[1].from, "Sysop 2");
      if (failed.empty()) {
        ASSERT_EQ(after.size(), 3u) << "a failed store was reported as done";
        EXPECT_EQ(after[2].from, "Faulty");
        EXPECT_NE(after[2].text.find("Line 39 of a message"), std::string::npos);
      }
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kwfault
