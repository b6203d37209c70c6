// Loaded into the program with LD_PRELOAD by a window test: another
// program's saves, renamed over the board at the very moments a save of the
// program's own leaves open, which no real race hits on purpose.
//
// CORVEL_SLIP_IN names a folder. Each time the program swaps a file with a
// name (renameat2 with RENAME_EXCHANGE) and the folder holds a file named
// after the next number (1, then 2, ...), that file is first renamed over
// the swapped name's own file, the name in CORVEL_SLIP_IN_BOARD. Every call
// then goes on to the C library as it came.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);

Renameat2 real_renameat2() {
  static Renameat2 real = reinterpret_cast<Renameat2>(::dlsym(RTLD_NEXT, "renameat2"));
  return real;
}

int next_number = 1;

// Whether `name` (as the program passed it, relative to its folder) is the
// board's own name.
bool names_board(const char* name, const char* board) {
  const char* slash = ::strrchr(board, '/');
  const char* base = slash ? slash + 1 : board;
  const char* given = ::strrchr(name, '/');
  return ::strcmp(given ? given + 1 : name, base) == 0;
}

}  // namespace

extern "C" int renameat2(int old_folder, const char* old_name, int new_folder, const char* new_name,
                         unsigned int flags) noexcept {
  const char* folder = ::getenv("CORVEL_SLIP_IN");
  const char* board = ::getenv("CORVEL_SLIP_IN_BOARD");
  if ((flags & RENAME_EXCHANGE) != 0 && folder && board && names_board(new_name, board)) {
    char from[4096];
    ::snprintf(from, sizeof from, "%s/%d", folder, next_number);
    if (real_renameat2()(AT_FDCWD, from, AT_FDCWD, board, 0) == 0) ++next_number;
  }
  return real_renameat2()(old_folder, old_name, new_folder, new_name, flags);
}
