// The page's drafts (draft_store.h) as commands: `put`, `clear`, `take`.
// They touch only the program's own state folder, never the board file the
// path names, which is only their key.
#pragma once

#include "draft_store.h"
#include "service.h"

namespace corvel::drafts {

class DraftService final : public Service {
 public:
  explicit DraftService(std::string folder) : store_(std::move(folder)) {}
  std::string_view name() const override { return "drafts"; }
  Result<void> start(ServiceHost& host) override;
  std::vector<Command> commands() override;

 private:
  void put(Invocation&& call);
  void clear(Invocation&& call);
  void take(Invocation&& call);

  ServiceHost* host_ = nullptr;
  DraftStore store_;
};

}  // namespace corvel::drafts
