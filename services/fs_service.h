// Text files for the page: whole-file reads and writes, within the
// file-access scope.
#pragma once

#include <memory>

#include "file_io.h"
#include "fs_scope.h"
#include "service.h"

namespace corvel::fs {

class FileService final : public Service {
 public:
  explicit FileService(std::shared_ptr<RuntimeAllowList> runtime) : runtime_(std::move(runtime)) {}
  std::string_view name() const override { return "fs"; }
  Result<void> start(ServiceHost& host) override;
  std::vector<Command> commands() override;

 private:
  void read_text_file(Invocation&& call);
  void write_text_file(Invocation&& call);

  ServiceHost* host_ = nullptr;
  std::shared_ptr<RuntimeAllowList> runtime_;
};

}  // namespace corvel::fs
