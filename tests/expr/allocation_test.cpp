// Keys and conditions are evaluated once per record on every index update and
// filter test; once their buffers have grown they must not touch the heap.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "memory_env.h"
#include "xbase/expr/expression.h"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(Allocation, CommonKeyShapesEvaluateWithoutTheHeap) {
  MemoryEnv env("SCHET C16 PSCHET C2 DATE D8 NDOC C6 LEVEL C1 AMOUNT N12.2 VALUTA C3 DT N15.2 KT N15.2 LAST_UPD D8");
  // Longer than any small-string buffer, so that a copy would show.
  env.setMemvar("GlobalValuta", xbase::Value("RUB and a long tail of text"));
  const char* texts[] = {
      "UPPER(SCHET)+DTOS(DATE)",
      "UPPER(PSCHET)+DTOS(DATE)+UPPER(SCHET)",
      "DTOS(DATE)+NDOC+SCHET+\" \"",
      "STR(AMOUNT)+SCHET",
      "STR(AMOUNT, 10, 1)+LEFT(SCHET, 4)+SUBSTR(NDOC, 2)",
      "UPPER(SCHET+NDOC)",
  };
  const char* conditions[] = {
      "LEVEL=\"1\"",
      "!EMPTY(LAST_UPD)",
      "AMOUNT > 0",
      "SCHET >= \"60\" .AND. SCHET <= \"62\"",
      "!EMPTY(Schet).AND.UPPER(FIELD->Valuta)==m->GlobalValuta.AND.!EMPTY(FIELD->Dt+FIELD->Kt)",
  };
  std::vector<xbase::Expression> keys, conds;
  for (const char* t : texts) keys.push_back(xbase::Expression::compile(t, env));
  for (const char* t : conditions) conds.push_back(xbase::Expression::compile(t, env));
  env.set("SCHET", "\xEA\x31");
  env.set("DATE", xbase::makeDate(2024, 3, 15));
  env.set("AMOUNT", 12.5);
  env.set("VALUTA", "rub");
  env.set("DT", 1.0);
  std::string out;
  out.reserve(128);
  bool sink = false;
  double sum = 0;
  auto run = [&] {
    for (const auto& k : keys) {
      k.evalText(out);
      sum += static_cast<double>(out.size());
    }
    for (const auto& c : conds) sink ^= c.evalLogical();
    sum += keys[0].length();
  };
  run();  // grow the scratch buffers
  const long before = g_allocations.load();
  for (int i = 0; i < 100; ++i) run();
  EXPECT_EQ(g_allocations.load() - before, 0);
  EXPECT_GT(sum, 0);
  (void)sink;
}

}  // namespace
