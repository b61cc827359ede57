#pragma once
// Threads whose stack size the caller chooses.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace norv::platform {

// Runs body on a new thread with a stack of stack_bytes and the given name
// (cut to the 15 bytes the system keeps), and waits for it. Fails only when
// the thread cannot be made; body itself must not throw.
Status run_on_thread_with_stack(size_t stack_bytes, const std::string& name, const std::function<void()>& body);

// What the program calls its main thread. The operating system's name of
// that thread stays the process's own ("norv-suite"), so that ps and pgrep
// find the program.
inline constexpr std::string_view main_thread_name = "main";

// The stack size of the calling thread, as the system reports it.
Result<size_t> current_thread_stack_size();

// Whether the caller is the process's main thread.
bool on_main_thread();

// The name of the calling thread: main_thread_name on the main thread.
std::string current_thread_name();

}  // namespace norv::platform
