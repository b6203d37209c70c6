/*
 * Reads and writes whole files for the page through two commands, and hands a third, "watch", on
 * to other code. A read or write request is checked where it arrives: its arguments, then parent
 * components in the path, then the scope together with the runtime allow list. What passes is
 * queued on the host's workers under a key made from the path, and the job there does the blocking
 * file calls. The responder moves into the job with the request, so a request is answered either
 * by the check that refused it or by its job.
 */
#include "services/fs_service.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "services/fs_watch.h"
#include "shell/paths.h"
#include "shell/service_host.h"
#include "shell/worker_pool.h"

namespace corvel::fs {
namespace {

// The error number is a parameter, so the caller reads errno before the string building here can
// change it.
std::string failure(std::string_view what, const std::string& path, int err) {
  return std::string(what) + path + " with error: " + os_error_text(err);
}

// Owns one descriptor. A negative value stands for a failed open or an already closed descriptor,
// and the destructor leaves it alone.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // close() reports delayed write errors (NFS, quotas); they count.
  int close() {
    int fd = fd_;
    // Cleared before the call, whatever its result: the destructor would otherwise close the
    // number again, which by then may belong to a file another thread opened.
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

Scope scope_of(const Invocation& call) { return Scope{call.scope.allow, call.scope.deny}; }

// Requests on one file are carried out one at a time, in arrival order; the
// key is the path as the scope resolved it, so two spellings of one file
// share a queue.
std::string queue_key(const std::string& path) { return resolve_for_matching(path).value_or(path); }

}  // namespace

// Without O_NONBLOCK, opening a FIFO waits for the other end for ever: the
// worker would hang, and the program with it when it ends. On regular files
// and folders the flag changes nothing.
Result<std::string> read_file(const std::string& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return Error{failure("failed to open file at path: ", path, errno)};
  std::string bytes;
  struct stat info {};
  // The size only saves reallocations. The loop below reads to the end of the file, so a file that
  // grows, or one that reports size 0, is still read whole.
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.reserve(static_cast<size_t>(info.st_size));
  }
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{failure("failed to read file as text at path: ", path, errno)};
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

Result<void> write_file(const std::string& path, std::string_view bytes) {
  // No O_TRUNC here: it would empty the file before the space for the new text is claimed.
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
  if (fd.get() < 0) return Error{failure("failed to open file at path: ", path, errno)};
  auto write_error = [&](int err) { return Error{failure("failed to write bytes to file at path: ", path, err)}; };
  const off_t length = static_cast<off_t>(bytes.size());
  // posix_fallocate refuses a length of 0, so empty text skips it and the loop, and ftruncate
  // alone empties the file.
  if (length > 0) {
    // Claims the blocks first: without space, nothing of the old text is
    // touched. File systems without the call go straight to writing.
    int err = ::posix_fallocate(fd.get(), 0, length);
    // The call returns its error number and does not set errno.
    if (err != 0 && err != EOPNOTSUPP && err != EINVAL) return write_error(err);
  }
  off_t offset = 0;
  while (offset < length) {
    // A write may take fewer bytes than asked: if 6 of 10 are taken, offset becomes 6 and the next
    // round asks for the last 4.
    ssize_t n = ::pwrite(fd.get(), bytes.data() + offset, static_cast<size_t>(length - offset), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return write_error(errno);
    }
    offset += n;
  }
  // Drops the tail of a longer old text: 100 new bytes over 300 old ones leave the size at 300
  // until this cut.
  if (::ftruncate(fd.get(), length) != 0) return write_error(errno);
  if (::fsync(fd.get()) != 0) return write_error(errno);
  if (int err = fd.close()) return write_error(err);
  return {};
}

// Must run before any command does, since the handlers dereference the host kept here.
Result<void> FileService::start(ServiceHost& host) {
  host_ = &host;
  return {};
}

// The handlers capture this object, so it has to outlive them.
std::vector<Command> FileService::commands() {
  return {
      {"read_text_file", [this](Invocation&& call) { read_text_file(std::move(call)); }},
      {"write_text_file", [this](Invocation&& call) { write_text_file(std::move(call)); }},
      {"watch", [this](Invocation&& call) { watch_command(std::move(call), *host_, *runtime_); }},
  };
}

void FileService::read_text_file(Invocation&& call) {
  Result<std::string> path = args::required<std::string>(call, "path");
  if (!path) return call.responder.reject(path.error());
  // Only the type is checked: absent, null or an object passes, and the contents are not used.
  if (call.args.contains("options") && !call.args["options"].is_null() && !call.args["options"].is_object()) {
    return call.responder.reject(
        args::invalid(call, "options", "invalid type: " + args::describe(call.args["options"]) + ", expected a map"));
  }
  if (has_parent_component(path.value())) return call.responder.reject(args::invalid(call, "path", kUnsafePathError));
  if (!in_scope(scope_of(call), *runtime_, path.value())) {
    return call.responder.reject(std::string(kForbiddenPath) + path.value());
  }
  std::string file = path.value();
  // The job takes a copy of the name: arguments are evaluated in no fixed order, so a move could
  // empty it before queue_key reads it.
  host_->workers().run_serial(queue_key(file), [file, responder = std::move(call.responder)]() mutable {
    Result<std::string> bytes = read_file(file);
    if (!bytes) return responder.reject(bytes.error());
    responder.resolve_bytes(std::move(bytes).value());
  });
}

// The bytes come as a raw body or as a JSON array of numbers, which leaves no room for the path;
// that comes in a header.
void FileService::write_text_file(Invocation&& call) {
  std::string bytes;
  if (call.raw_body) {
    bytes = std::move(call.body);
  } else if (call.args.is_array()) {
    bytes.reserve(call.args.size());
    for (const json& item : call.args) {
      // Negative, fractional and non-number items add no byte; a larger number keeps its low eight
      // bits, so 300 becomes 44.
      if (item.is_number_unsigned() || (item.is_number_integer() && item.get<std::int64_t>() >= 0)) {
        bytes.push_back(static_cast<char>(item.get<std::uint64_t>() & 0xff));
      }
    }
  } else {
    return call.responder.reject("unexpected invoke body");
  }
  auto header = call.headers.find("path");
  if (header == call.headers.end()) return call.responder.reject("missing file path");
  // Decoded before the checks, so they judge the name that will be opened: "%2E%2E" turns into
  // ".." only here.
  g_autofree char* decoded = g_uri_unescape_string(header->second.c_str(), nullptr);
  if (decoded == nullptr || !g_utf8_validate(decoded, -1, nullptr)) {
    // g_uri_unescape_string refuses an escaped NUL; that is no UTF-8 path either.
    return call.responder.reject("path is not a valid UTF-8");
  }
  std::string file = decoded;
  if (has_parent_component(file)) return call.responder.reject(kUnsafePathError);
  if (!in_scope(scope_of(call), *runtime_, file)) return call.responder.reject(std::string(kForbiddenPath) + file);
  host_->workers().run_serial(
      queue_key(file), [file, bytes = std::move(bytes), responder = std::move(call.responder)]() mutable {
        Result<void> written = write_file(file, bytes);
        if (!written) return responder.reject(written.error());
        responder.resolve(nullptr);
      });
}

}  // namespace corvel::fs
