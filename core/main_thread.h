// Work handed to the GTK main thread from any thread, run in the order it was
// posted. One queue for the whole process keeps the order of everything one
// thread posts (events, channel messages, answers).
#pragma once

#include <functional>

namespace corvel::main_thread {

void post(std::function<void()> task);

// True on the thread that runs the default main context.
bool is_current();

}  // namespace corvel::main_thread
