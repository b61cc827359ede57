#include "platform/thread.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"

namespace norv::platform {

namespace {

struct Start {
  const std::function<void()>* body;
  std::string name;
};

void* trampoline(void* raw) {
  auto* start = static_cast<Start*>(raw);
  pthread_setname_np(pthread_self(), start->name.c_str());
  (*start->body)();
  return nullptr;
}

// A stack of our own, with a guard page below it: the thread gets exactly
// the size asked for, never a bigger one the C library kept from an
// earlier thread.
class Stack {
 public:
  explicit Stack(size_t bytes) : guard_(static_cast<size_t>(::sysconf(_SC_PAGESIZE))) {
    size_ = (bytes + guard_ - 1) / guard_ * guard_;
    void* p = ::mmap(nullptr, size_ + guard_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) {
      error_ = errno;
      return;
    }
    base_ = static_cast<char*>(p);
    if (::mprotect(base_, guard_, PROT_NONE) != 0) error_ = errno;
  }
  ~Stack() {
    if (base_) ::munmap(base_, size_ + guard_);
  }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  int error() const { return error_; }
  void* bottom() const { return base_ + guard_; }
  size_t size() const { return size_; }

 private:
  size_t guard_;
  size_t size_ = 0;
  char* base_ = nullptr;
  int error_ = 0;
};

}  // namespace

Status run_on_thread_with_stack(size_t stack_bytes, const std::string& name, const std::function<void()>& body) {
  Start start{&body, name.substr(0, 15)};
  Stack stack(stack_bytes);
  if (stack.error() != 0) return fail(os_error_text(stack.error()));
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(os_error_text(rc));
  int rc = pthread_attr_setstack(&attr, stack.bottom(), stack.size());
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, trampoline, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  pthread_join(thread, nullptr);
  return {};
}

Result<size_t> current_thread_stack_size() {
  pthread_attr_t attr;
  if (int rc = pthread_getattr_np(pthread_self(), &attr); rc != 0) return fail(os_error_text(rc));
  size_t size = 0;
  int rc = pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  return size;
}

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

std::string current_thread_name() {
  // The main thread keeps the process's name for the system; to the program
  // itself it is "main".
  if (on_main_thread()) return std::string(main_thread_name);
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace norv::platform
