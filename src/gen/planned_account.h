#pragma once
// A row of the generated chart of accounts as the generator plans it, and
// the account types it writes.
#include <string>
#include <vector>

#include "xbase/core/codepage.h"

namespace gen {

struct PlannedAccount {
  std::string code;
  std::string name;
  char status = '1';    // '0' group, '1' posting, '2' other non-group
  std::string category;
  bool analytic = false;
  std::string typeSch;  // OEM bytes
  char typeSaldo = '0';
  bool deleted = false;
  int depth = 1;
  int children = 0;
  std::vector<std::string> codes;  // analytic codes in use
};

inline const std::string kActive = OEM(" А ").str();
inline const std::string kPassive = OEM(" П ").str();
inline const std::string kActivePassive = OEM("А/П").str();

}  // namespace gen
