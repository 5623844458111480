// A reader of the ledger as the accounting application's reports read it,
// for the tests of rebuilds on a shared ledger. Started with the databank's
// directory, it holds the ten ledger tables open shared with their indexes
// and reads them in passes, over and over: every order of every table
// walked from the top with its keys checked for order, a seek of every
// fiftieth key walked, and the trial balance of the monthly ledger summed
// after each table. It prints "ready" after its first complete pass. The line
// "stop" on its input ends it after a further pass begun after that line;
// it then prints what it saw and "end":
//   passes N
//   balance COUNT TEXT   (each distinct trial balance, in the order first
//                         seen, with the number of times it was summed)
//   error TEXT           (the first errors met, a pass each)
//   disorder TEXT        (the first keys met out of order or seeks gone wrong)
//   errors N / disorders N
//   seeks N              (seeks that found their key)
#include <array>
#include <atomic>
#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/trial_balance.h"
#include "xbase/cdx/key_maker.h"
#include "xbase/core/date.h"
#include "xbase/engine.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

const char* const kTables[] = {"mledger", "mledgerk", "mledgera", "mledgerka", "mledgerm",
                               "sledger", "sledgerk", "sledgera", "sledgerka", "sledgerm"};
constexpr size_t kReportedLimit = 20;
constexpr int kSeekEvery = 50;

struct Findings {
  std::vector<std::pair<std::string, int>> balances;  // text, times summed
  std::vector<std::string> errors, disorders;
  size_t errorCount = 0, disorderCount = 0, seeksFound = 0;

  void sawBalance(const std::string& text) {
    for (auto& [seen, count] : balances)
      if (seen == text) {
        ++count;
        return;
      }
    balances.emplace_back(text, 1);
  }
  void error(const std::string& what) {
    if (errors.size() < kReportedLimit) errors.push_back(what);
    ++errorCount;
  }
  void disorder(const std::string& what) {
    if (disorders.size() < kReportedLimit) disorders.push_back(what);
    ++disorderCount;
  }
};

std::string textField(xbase::WorkArea& area, int pos) {
  const xbase::Value v = area.fieldGet(pos);
  return v.isText() ? v.text() : std::string();
}

class LedgerReader {
 public:
  explicit LedgerReader(const std::string& dir) {
    for (const char* t : kTables) {
      const std::string base = dir + "/" + t;
      if (engine_.use(base + ".dbf", t, xbase::Mode::Shared) != xbase::OpenStatus::Ok)
        throw std::runtime_error("cannot open " + base + ".dbf shared");
      engine_.current().orderListAdd(base + ".cdx");
    }
  }

  // One pass over every order of every table, noting what it meets in
  // `findings`. The trial balance is summed on the monthly ledger's first
  // order, once after each table walked, so that a pass takes it several
  // times over the time it lasts.
  void pass(Findings& findings) {
    try {
      xbase::WorkArea& ledger = engine_.select(std::string_view(kTables[0]));
      for (const char* t : kTables) {
        xbase::WorkArea& area = engine_.select(std::string_view(t));
        const int orders = area.orderCount();
        for (int order = 1; order <= orders; ++order)
          if (&area != &ledger || order > 1) walk(area, order, nullptr, findings);
        testing_support::TrialBalance sums;
        walk(ledger, 1, &sums, findings);
        findings.sawBalance(sums.text());
      }
    } catch (const std::exception& e) {
      findings.error(e.what());
    }
  }

 private:
  void walk(xbase::WorkArea& area, int order, testing_support::TrialBalance* sums, Findings& findings) {
    area.setOrder(order);
    const std::string where = std::string(area.alias()) + "/" + area.orderName(0);
    xbase::CdxKeyMaker keys(area.orderKey(0), area.orderFor(0), area);
    const xbase::Expression keyValue = xbase::Expression::compile(area.orderKey(0), area);
    int date = 0, level = 0;
    std::array<int, 6> amounts{};
    if (sums) {
      date = area.fieldPos("DATE");
      level = area.fieldPos("LEVEL");
      for (size_t i = 0; i < amounts.size(); ++i)
        amounts[i] = area.fieldPos(testing_support::TrialBalance::kAmountFields[i]);
    }
    std::vector<std::pair<xbase::Value, std::string>> sought;
    std::string previous, key;
    int walked = 0;
    for (area.goTop(); !area.eof(); area.skip()) {
      keys.key(key);
      if (walked > 0 && key < previous)
        findings.disorder(where + ": record " + std::to_string(area.recno()) + " comes after a greater key");
      if (walked % kSeekEvery == 0) sought.emplace_back(keyValue.eval(), key);
      previous = key;
      ++walked;
      if (sums && testing_support::TrialBalance::countsRow(textField(area, level))) {
        std::array<double, 6> row{};
        for (size_t i = 0; i < row.size(); ++i) row[i] = area.fieldGet(amounts[i]).number();
        sums->add(xbase::dtos(area.fieldGet(date).date()).substr(0, 6), row);
      }
    }
    // The books may have changed since the walk: a sought key may be gone,
    // but a seek must land on it or on the next greater key.
    for (const auto& [value, bytes] : sought) {
      const bool found = area.seek(value, true);
      if (area.eof()) continue;
      keys.key(key);
      findings.seeksFound += found;
      if (found ? key != bytes : key <= bytes)
        findings.disorder(where + ": a seek landed on record " + std::to_string(area.recno()) +
                          (found ? " of another key" : " before its key"));
    }
  }

  xbase::Engine engine_;
};

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n" alone
#endif
  if (argc != 2) {
    std::cerr << "usage: e2e_reader DIR\n";
    return 2;
  }
  std::atomic<long> stopAsked{-1};  // the pass under way when "stop" came
  std::atomic<long> passesBegun{0};
  std::thread input([&] {
    for (std::string line; std::getline(std::cin, line);)
      if (line == "stop") break;
    stopAsked = passesBegun.load();
  });
  Findings findings;
  long passes = 0;
  try {
    LedgerReader reader(argv[1]);
    for (;;) {
      const long begun = ++passesBegun;
      reader.pass(findings);
      ++passes;
      if (passes == 1) std::cout << "ready" << std::endl;
      const long stop = stopAsked.load();
      if (stop >= 0 && begun > stop) break;
    }
  } catch (const std::exception& e) {
    findings.error(e.what());
    if (passes == 0) std::cout << "ready" << std::endl;
  }
  input.join();
  std::cout << "passes " << passes << "\n";
  for (const auto& [text, count] : findings.balances) std::cout << "balance " << count << " " << text << "\n";
  for (const auto& e : findings.errors) std::cout << "error " << e << "\n";
  for (const auto& d : findings.disorders) std::cout << "disorder " << d << "\n";
  std::cout << "errors " << findings.errorCount << "\n"
            << "disorders " << findings.disorderCount << "\n"
            << "seeks " << findings.seeksFound << "\n"
            << "end" << std::endl;
  return 0;
}
