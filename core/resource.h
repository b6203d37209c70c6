// Something a page opened (a file watch) and closes by id.
#pragma once

namespace corvel {

class Resource {
 public:
  virtual ~Resource() = default;
};

}  // namespace corvel
