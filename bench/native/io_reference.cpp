// Reads and writes files the plain way, as the reference for the program's
// file commands: the same files, the same bytes, no bridge and no page.
//
//   io-reference [--read FILE]... [--write TARGET=SOURCE]... [benchmark flags]
//
// A write puts SOURCE's bytes into TARGET the way the program saves: a
// temporary file beside it, written, flushed and renamed over it, then the
// folder flushed.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Reads until the system reports end of file; the size from fstat is just a starting guess, so a
// file that reports zero or grows meanwhile is still read to its end.
std::string read_whole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  struct stat info {};
  std::string bytes;
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.resize(static_cast<size_t>(info.st_size));
  size_t used = 0;
  for (;;) {
    // A zero-length read would return 0 and look like end of file, so a full buffer grows first. A
    // 100-byte file fills its 100 bytes, grows by 65536, reads 0 and is cut back to 100.
    if (used == bytes.size()) bytes.resize(bytes.size() + (1 << 16));
    ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      ::close(fd);
      throw std::runtime_error("cannot read " + path);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  bytes.resize(used);
  ::close(fd);
  return bytes;
}

void write_whole(const std::string& path, const std::string& bytes) {
  // Being in the target's own folder keeps the rename within one file system, where it replaces
  // the target in one step.
  const std::string temporary = path + ".reference-tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot open " + temporary);
  size_t done = 0;
  while (done < bytes.size()) {
    // One call may write less than asked, so the loop resumes at the offset already reached.
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + temporary);
    }
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete contents.
  if (::fsync(fd) != 0 || ::close(fd) != 0) throw std::runtime_error("cannot finish " + temporary);
  if (::rename(temporary.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename onto " + path);
  // "a/b.txt" gives "a/" and "/b" gives "/". For a bare name npos + 1 wraps to 0, giving an empty
  // string and so "." below.
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--read" || arg == "--write") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--read") {
        // This only registers the benchmark; the body runs later, so it holds its own copy of the
        // path. Real time is used because waiting for the disk costs no CPU time.
        benchmark::RegisterBenchmark(("read:" + value).c_str(), [value](benchmark::State& state) {
          for (auto _ : state) {
            std::string bytes = read_whole(value);
            benchmark::DoNotOptimize(bytes.data());
          }
        })->UseRealTime()->Unit(benchmark::kMillisecond);
      } else {
        size_t eq = value.find('=');
        if (eq == std::string::npos) {
          std::fprintf(stderr, "--write wants TARGET=SOURCE\n");
          return 2;
        }
        std::string target = value.substr(0, eq);
        // The source is read once, outside the timed loop, and shared by copies of the lambda.
        auto bytes = std::make_shared<std::string>(read_whole(value.substr(eq + 1)));
        benchmark::RegisterBenchmark(("write:" + target).c_str(), [target, bytes](benchmark::State& state) {
          for (auto _ : state) write_whole(target, *bytes);
        })->UseRealTime()->Unit(benchmark::kMillisecond);
      }
    } else {
      // A final --read or --write without a value also ends up here.
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
