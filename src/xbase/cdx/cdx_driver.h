#pragma once
// The compound index as a work area sees it: index files attached to a work
// area (order bags), each tag an order with its own cursor and scopes, and
// the key maintenance the area's record writes call for.
#include <memory>
#include <string>

#include "xbase/order_source.h"

namespace xbase {

class CdxIndexDriver : public IndexDriver {
 public:
  std::unique_ptr<OrderBag> open(WorkArea& area, const std::string& path, bool create) override;
};

}  // namespace xbase
