#pragma once

// The web files built into the executable, as the overlay server reads them.
// Both the application and the test harness serve pages through this one
// lookup, so a browser test sees exactly the bytes the application serves.

#include "vezoror_server/server.hpp"

namespace vezoror::vezoror_server {

// Exact paths only: an unknown path answers nothing, never the index page.
class EmbeddedAssets final : public VezororAssets {
 public:
  std::optional<Asset> get(std::string_view path) override;
};

}  // namespace vezoror::vezoror_server
