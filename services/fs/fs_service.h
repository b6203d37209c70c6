// Text files for the page: whole-file reads and writes, within the
// file-access scope.
#pragma once

#include <memory>

#include "file_io.h"
#include "file_scope.h"
#include "service.h"

namespace corvel::fs {

class FileService final : public Service {
 public:
  // `journal` keeps what saves leave outside the board for a while; a
  // journal on disk is looked through when the service starts.
  explicit FileService(std::shared_ptr<RuntimeAllowList> runtime,
                       std::shared_ptr<const SaveJournal> journal = std::make_shared<SaveJournal>())
      : runtime_(std::move(runtime)), journal_(std::move(journal)) {}
  std::string_view name() const override { return "fs"; }
  Result<void> start(ServiceHost& host) override;
  std::vector<Command> commands() override;

 private:
  void read_text_file(Invocation&& call);
  void write_text_file(Invocation&& call);

  ServiceHost* host_ = nullptr;
  std::shared_ptr<RuntimeAllowList> runtime_;
  std::shared_ptr<const SaveJournal> journal_;
};

}  // namespace corvel::fs
