// Text files for the page: whole-file reads and writes, within the
// file-access scope.
#pragma once

#include <memory>

#include "services/fs_scope.h"
#include "shell/service.h"

namespace corvel::fs {

inline constexpr std::string_view kForbiddenPath = "forbidden path: ";

// Reads the whole file; the error text is the one the command answers.
Result<std::string> read_file(const std::string& path);

// Rewrites the file in place (same inode, so a watch stays attached), but
// reserves the new length before the old content is touched and flushes
// before it returns: a full disk fails the write and leaves the old text
// whole.
Result<void> write_file(const std::string& path, std::string_view bytes);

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
