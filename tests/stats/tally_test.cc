// Tally, cutting, merging and report order, checked against the nested
// searches they replace: the straightforward versions live here and both run
// on many random tallies.
#include "stats/tally.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "addresses.h"

namespace kw {
namespace {

using kwtest::Addr;

// Small fixed lists first pin down one rule each: where a cut falls, what counts as a duplicate,
// how merging adds up and how equal counts are ordered. The last test then feeds the same random
// input to a plain vector of RefEntry and to a TallyList. In each pass both are cut, merged and
// reported in that order, and each side records its steps in its own Trace. Neither list is
// rebuilt between passes, so a pass works on the values and counts the one before it left.
TEST(CutValueTest, CutsBeforeTheNthSpace) {
  struct Case {
    const char* value;
    int n;
    const char* want;
  };
  const Case cases[] = {
      {"@TID: Prog 1.0 beta", 2, "@TID: Prog"},
      {"@TID: Prog 1.0 beta", 3, "@TID: Prog 1.0"},
      {"@TID: Prog 1.0 beta", 4, "@TID: Prog 1.0 beta"},
      {"@TID: Prog 1.0 beta", 5, "@TID: Prog 1.0 beta"},
      {"@TID: Prog 1.0 beta", 1, "@TID:"},
      {"@empty", 1, "@empty"},
      {"@TID:  two  spaces", 2, "@TID: "},  // consecutive spaces each count
      {"@TID:  two  spaces", 3, "@TID:  two"},
      {"@TID: trailing ", 3, "@TID: trailing "},
      {"@TID: trailing ", 2, "@TID: trailing"},
      {"", 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutValue(c.value, c.n), c.want) << c.value << " n=" << c.n;
  }
}

TEST(TallyListTest, CountsEachAddressAndValuePairOnceInFirstSeenOrder) {
  TallyList list;
  EXPECT_TRUE(list.Add(Addr(2, 5020, 1), "@TID: A 1"));
  EXPECT_FALSE(list.Add(Addr(2, 5020, 1), "@TID: A 1"));
  EXPECT_TRUE(list.Add(Addr(2, 5020, 1), "@TID: a 1"));     // case matters
  EXPECT_TRUE(list.Add(Addr(2, 5020, 1, 1), "@TID: A 1"));  // point differs
  EXPECT_TRUE(list.Add(Addr(2, 5020, 2), "@TID: A 1"));
  EXPECT_TRUE(list.Add(Addr(-1, 0, 0), "@empty"));  // negative fields
  EXPECT_FALSE(list.Add(Addr(-1, 0, 0), "@empty"));
  ASSERT_EQ(list.Size(), 5);
  EXPECT_EQ(list.At(1).Value, "@TID: a 1");
  EXPECT_EQ(list.At(2).Addr, Addr(2, 5020, 1, 1));
  for (const TallyEntry& e : list.Entries())
    EXPECT_EQ(e.Count, 1);
}

TEST(TallyListTest, MergeAfterCutSumsCountsIntoTheFirstEntry) {
  TallyList list;
  ASSERT_TRUE(list.Add(Addr(2, 1, 1), "@TID: Prog 1.0"));
  ASSERT_TRUE(list.Add(Addr(2, 1, 2), "@TID: Other 2"));
  ASSERT_TRUE(list.Add(Addr(2, 1, 3), "@TID: Prog 1.1"));
  // With n = 2 the first and third values both become "@TID: Prog", so entries that differed
  // before the cut can now merge.
  ASSERT_TRUE(list.CutAll(2, [](int32_t) { return true; }));
  ASSERT_TRUE(list.MergeIdentical([](int32_t, int32_t, bool) { return true; }));
  ASSERT_EQ(list.Size(), 2);
  EXPECT_EQ(list.At(0).Value, "@TID: Prog");
  EXPECT_EQ(list.At(0).Count, 2);
  EXPECT_EQ(list.At(0).Addr, Addr(2, 1, 1));
  EXPECT_EQ(list.At(1).Value, "@TID: Other");
}

TEST(TallyListTest, ReportOrderIsByCountThenListOrder) {
  // Counts 3, 5, 3, 5 come out as indexes 1, 3, 0, 2.
  TallyList list;
  const int counts[] = {3, 5, 3, 5};
  int node = 0;
  for (int c = 0; c < 4; ++c) {
    for (int k = 0; k < counts[c]; ++k) {
      // A new node for each add keeps it from being refused as a duplicate; the 16 entries then
      // merge by value into four with counts 3, 5, 3, 5.
      ASSERT_TRUE(list.Add(Addr(2, 1, static_cast<int16_t>(++node)), "@v" + std::to_string(c)));
    }
  }
  ASSERT_TRUE(list.MergeIdentical([](int32_t, int32_t, bool) { return true; }));
  EXPECT_EQ(list.ReportOrder(), (std::vector<int32_t>{1, 3, 0, 2}));
}

TEST(TallyListTest, StoppedStepsLeaveTheListAlone) {
  TallyList list;
  ASSERT_TRUE(list.Add(Addr(2, 1, 1), "@a b"));
  ASSERT_TRUE(list.Add(Addr(2, 1, 2), "@a b"));
  // The two values are equal, so a merge would leave one entry; the callback's false at the first
  // step has to prevent it.
  EXPECT_FALSE(list.MergeIdentical([](int32_t, int32_t, bool) { return false; }));
  EXPECT_EQ(list.Size(), 2);
  EXPECT_FALSE(list.CutAll(1, [](int32_t) { return false; }));
  EXPECT_EQ(list.At(0).Value, "@a b");
}

// The nested searches, line for line as the run describes them.
struct RefEntry {
  FtnAddress addr;
  std::string value;
  int32_t count = 1;
  // Still to be printed in the current report; RefReport sets it again at the start of each pass.
  bool pending = true;
};

struct Trace {
  std::vector<std::string> report;                  // every report line of every pass
  std::vector<std::pair<int32_t, int32_t>> search;  // (i, size) of each search step
  std::vector<bool> merges;                         // whether a merge happened at that step
  bool operator==(const Trace&) const = default;
};

void RefAdd(std::vector<RefEntry>& list, const FtnAddress& a, const std::string& v) {
  for (const RefEntry& e : list) {
    if (e.addr == a && e.value == v) return;
  }
  list.push_back({a, v});
}

void RefCut(std::vector<RefEntry>& list, int n) {
  for (RefEntry& e : list) {
    int spaces = 0;
    // With fewer than n spaces the cut stays at the end and erase removes nothing.
    std::size_t cut = e.value.size();
    for (std::size_t p = 0; p < e.value.size(); ++p) {
      if (e.value[p] == ' ' && ++spaces == n) {
        cut = p;
        break;
      }
    }
    e.value.erase(cut);
  }
}

void RefSearch(std::vector<RefEntry>& list, Trace& trace) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The size is taken before this step's merges: values A, B, A give (0, 3) with a merge, then
    // (1, 2) without.
    trace.search.emplace_back(static_cast<int32_t>(i), static_cast<int32_t>(list.size()));
    bool merged = false;
    for (std::size_t j = i + 1; j < list.size();) {
      if (list[i].value == list[j].value) {
        list[i].count += list[j].count;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
      } else {
        // Moves on only when nothing was erased, since erase shifts the next entry into position
        // j.
        ++j;
      }
    }
    trace.merges.push_back(merged);
  }
}

void RefReport(std::vector<RefEntry>& list, Trace& trace) {
  for (RefEntry& e : list)
    e.pending = true;
  for (;;) {
    int32_t best = 0;
    RefEntry* pick = nullptr;
    for (RefEntry& e : list) {
      // Strictly greater, so among equal counts the earliest entry wins; with nothing left
      // pending, pick stays null and the loop ends.
      if (e.pending && e.count > best) {
        best = e.count;
        pick = &e;
      }
    }
    if (pick == nullptr) break;
    trace.report.push_back(pick->value + " - " + std::to_string(pick->count));
    pick->pending = false;
  }
}

TEST(TallyEquivalenceTest, FastPassesGiveTheLinesOfTheNestedSearches) {
  std::mt19937 rng(20240611);
  // The empty word yields doubled or trailing spaces, which the cut has to count; the index below
  // is drawn modulo 9, the length of this table.
  const char* words[] = {"Prog", "Tool", "1.0", "1.1", "2", "beta", "lnx", "", "W32"};
  for (int round = 0; round < 400; ++round) {
    const int messages = static_cast<int>(rng() % 300);
    const int nodes = 1 + static_cast<int>(rng() % 40);
    const int max_words = 1 + static_cast<int>(rng() % 5);
    std::vector<RefEntry> ref;
    TallyList fast;
    for (int m = 0; m < messages; ++m) {
      FtnAddress a = Addr(static_cast<int16_t>(1 + rng() % 3), 5020,
                          static_cast<int16_t>(rng() % nodes), static_cast<int16_t>(rng() % 2));
      std::string value;
      if (rng() % 8 == 0) {
        value = "@empty";
      } else {
        value = "@TID:";
        const int count = static_cast<int>(rng() % (max_words + 1));
        for (int w = 0; w < count; ++w)
          value += std::string(" ") + words[rng() % 9];
      }
      RefAdd(ref, a, value);
      fast.Add(a, value);
    }
    std::string types;
    const int type_count = static_cast<int>(rng() % 5);
    for (int t = 0; t < type_count; ++t)
      types += "0123456789x"[rng() % 11];
    // Passes in the order the run gives them (descending key, '0' first).
    std::stable_sort(types.begin(), types.end(), [](char l, char r) {
      // '0' and 'x' share key 10, so stable_sort keeps them in drawn order ahead of '9' down to
      // '1'.
      auto key = [](char c) { return (c >= '1' && c <= '9') ? c - '0' : 10; };
      return key(l) > key(r);
    });
    Trace want;
    Trace got;
    for (char ch : types) {
      // '3' gives n = 4, the tag and three words; 'x' gives n = 1, the tag alone; for '0' the cut
      // is skipped and values merge as they stand.
      const int n = (ch >= '0' && ch <= '9' ? ch - '0' : 0) + 1;
      if (ch != '0') {
        RefCut(ref, n);
        ASSERT_TRUE(fast.CutAll(n, [](int32_t) { return true; }));
      }
      RefSearch(ref, want);
      RefReport(ref, want);
      ASSERT_TRUE(fast.MergeIdentical([&](int32_t i, int32_t size, bool merges) {
        got.search.emplace_back(i, size);
        got.merges.push_back(merges);
        return true;
      }));
      for (int32_t i : fast.ReportOrder()) {
        got.report.push_back(fast.At(i).Value + " - " + std::to_string(fast.At(i).Count));
      }
    }
    ASSERT_EQ(got, want) << "round " << round << " types " << types;
    // Trace holds no addresses, so these checks show that a merged entry kept the first one's;
    // with no types drawn they test Add alone.
    ASSERT_EQ(fast.Size(), static_cast<int32_t>(ref.size()));
    for (int32_t i = 0; i < fast.Size(); ++i) {
      ASSERT_EQ(fast.At(i).Addr, ref[static_cast<std::size_t>(i)].addr);
    }
  }
}

}  // namespace
}  // namespace kw
