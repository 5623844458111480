#pragma once
// The table engine of one run: its settings, the numbered work areas with
// their aliases and the current one, and the public run settings (memvars)
// that expressions read as M->NAME.
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "xbase/core/value.h"
#include "xbase/dbf/table.h"
#include "xbase/order_source.h"
#include "xbase/work_area.h"

namespace xbase {

class IndexWriteBack;

struct FieldSpec;

struct EngineSettings {
  std::string codePage = "RU1251";
  uint8_t newTableVersion = 0x30;
  std::string defaultDriver = "DBFCDX";
  bool autoOpenIndexes = false;
  bool lowerCaseFileNames = true;
  int lockScheme = 3;
  bool century = false;
  bool deletedHidden = true;
  std::string defaultDirectory;  // where names without a directory part are looked for first
  std::string searchPath;        // further directories, separated by ';' or ','

  // "dd/mm/yyyy" with the century, "dd/mm/yy" without.
  std::string dateFormat() const { return century ? "dd/mm/yyyy" : "dd/mm/yy"; }
};

using OpenStatus = platform::OpenStatus;

// How a work area opens its table: shared read-write, exclusive, or shared
// read-only.
enum class Mode { Shared, Exclusive, ReadOnly };

class Engine {
 public:
  using Mode = xbase::Mode;

  explicit Engine(EngineSettings settings = {});
  ~Engine();  // closes every work area
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  EngineSettings& settings() noexcept { return settings_; }
  const EngineSettings& settings() const noexcept { return settings_; }

  // ---- Files.
  // The path a file name stands for. A name without a directory part is
  // looked for in the default directory, then along the search path, and
  // the first existing file is taken (the default-directory path when none
  // exists). A name with a directory part is taken as it is (relative to
  // the current directory). "\" separators become "/" and the lower-case
  // file-name setting applies.
  std::string resolve(const std::string& fileName) const;
  bool fileExists(const std::string& fileName) const;

  // ---- Work areas. Numbers start at 1.
  // Opens a table in a new work area (the lowest free number), which
  // becomes current even when the open is refused (it is then unused).
  // An empty alias takes the file's base name. Returns Ok, NotFound,
  // SharingViolation or AccessDenied; throws xbase::Error for a damaged
  // file or an alias already in use.
  OpenStatus use(const std::string& fileName, std::string_view alias, Mode mode);
  // The same for a private overlay of the table (Table::openOverlay).
  OpenStatus useOverlay(const std::string& fileName, std::string_view alias, const Table::Overlay& overlay);
  // Creates a table in the new-table format and closes it again.
  void createTable(const std::string& fileName, const std::vector<FieldSpec>& fields);

  WorkArea& current();
  int currentNumber() const noexcept { return current_; }
  // Selects a work area by number (0: the lowest free one) and returns it.
  WorkArea& select(int number);
  // Selects the work area holding the alias; throws xbase::Error when none.
  WorkArea& select(std::string_view alias);
  WorkArea& area(int number);  // creating it empty when needed
  WorkArea* find(std::string_view alias) const;  // nullptr when not in use
  bool used(std::string_view alias) const { return find(alias) != nullptr; }
  // Number of the lowest work area not in use.
  int freeArea() const;
  void close(std::string_view alias);  // nothing when not in use
  void closeAll();
  // Closes the areas holding these aliases, those not in use passed over.
  // The index files of tables held exclusively are first written out two
  // at a time, since merging a large index's queued key changes takes a
  // while and different files do not depend on each other. Every area is
  // closed even when one fails; the first failure is then thrown.
  void closeAreas(const std::vector<std::string>& aliases);
  // Starts writing out the index files of the tables held exclusively under
  // these aliases on a second thread, while the caller goes on with other
  // tables; closeAreas, or any closing of one of them, finishes the job.
  // The caller must leave these areas alone until then.
  void beginWriteBack(const std::vector<std::string>& aliases);
  // Waits for a write-back begun early to end; throws its first failure.
  void finishWriteBack();
  // Frees the calling thread's working buffers for index changes, which it
  // otherwise keeps for its next batch; a thread that worked on tables
  // calls it before it ends.
  static void releaseThreadBuffers();
  // Work areas in use, by number.
  std::vector<WorkArea*> usedAreas() const;
  // Hands the area holding the alias, with its table, index files and
  // position, to another engine, which may then work on it from another
  // thread. Its number stays empty here; it must not be used for another
  // table before the area comes back. Throws xbase::Error when the alias is
  // not in use.
  std::unique_ptr<WorkArea> release(std::string_view alias);
  // Takes an area released by an engine into the same number, which must
  // not be in use here (xbase::Error otherwise; the area is then closed
  // as it is destroyed).
  WorkArea& adopt(std::unique_ptr<WorkArea> area);

  // ---- Public run settings, names compared without case.
  void setMemvar(std::string_view name, Value v);
  const Value* memvar(std::string_view name) const;
  bool hasMemvar(std::string_view name) const { return memvar(name) != nullptr; }
  void releaseMemvar(std::string_view name);
  void clearMemvars();

  // ---- Services.
  Date today() const;
  void setClock(std::function<Date()> clock) { clock_ = std::move(clock); }
  // Index files. The compound-index driver is installed at construction;
  // without a driver attaching one is an error.
  void setIndexDriver(std::unique_ptr<IndexDriver> driver);
  IndexDriver* indexDriver() const noexcept { return indexDriver_.get(); }

 private:
  using TableOpener = std::function<std::unique_ptr<Table>(const std::string& path, platform::OpenStatus* status)>;
  OpenStatus useWith(const std::string& fileName, std::string_view alias, const TableOpener& open);
  // Adds the files to the write-back under way, or begins one, on a second
  // thread too when `helper`.
  void queueWriteBack(std::vector<OrderBag*> bags, bool helper);
  // Finishes a write-back begun early; its first failure, if any.
  std::exception_ptr settleWriteBack();
  bool writingBack(const WorkArea* wa) const;

  EngineSettings settings_;
  std::vector<std::unique_ptr<WorkArea>> areas_;  // area n at n - 1
  std::unique_ptr<IndexWriteBack> writeBack_;
  std::vector<const WorkArea*> writeBackAreas_;
  int current_ = 1;
  // The area last found under an alias spelt exactly so, checked again on
  // every use: the routines select by alias name many times per operation.
  struct RecentAlias {
    char text[15];
    uint8_t len = 0xFF;
    int number = 0;
  };
  static constexpr size_t kRecentAliases = 32;
  mutable std::array<RecentAlias, kRecentAliases> recentAliases_{};
  std::map<std::string, Value, std::less<>> memvars_;  // keys upper case
  std::function<Date()> clock_;
  std::unique_ptr<IndexDriver> indexDriver_;
};

}  // namespace xbase
