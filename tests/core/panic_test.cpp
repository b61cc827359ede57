/*
 * Checks the line that reports a panic: it names the calling thread and adds the message after a
 * colon when there is one. Each case builds the line on the thread it is about and compares it
 * whole.
 */
#include "core/panic.hpp"

#include <gtest/gtest.h>

#include "platform/thread.hpp"

namespace norv::core {
namespace {

TEST(PanicLine, NamesTheCallingThreadAndTheMessage) {
  struct Case {
    const char* thread;  // nullptr: the test's main thread
    std::optional<std::string_view> message;
    std::string line;
  };
  const Case cases[] = {
      {nullptr, "boom", "thread 'main' panicked: boom"},
      {nullptr, std::nullopt, "thread 'main' panicked"},
      {"norv-context", "no memory", "thread 'norv-context' panicked: no memory"},
      {"a-very-long-thread-name", std::nullopt, "thread 'a-very-long-thr' panicked"},  // the system keeps 15 bytes
  };
  for (const auto& c : cases) {
    std::string line;
    if (!c.thread) {
      line = panic_line(c.message);
    } else {
      // The line is built inside the new thread because the name is taken from the caller; it is
      // read here only after that thread has run.
      auto ran = platform::run_on_thread_with_stack(1 << 20, c.thread, [&] { line = panic_line(c.message); });
      ASSERT_TRUE(ran) << ran.error();
    }
    EXPECT_EQ(line, c.line) << (c.thread ? c.thread : "main");
  }
}

}  // namespace
}  // namespace norv::core
