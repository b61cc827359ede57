#include "platform/thread.hpp"

#include <pthread.h>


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

}  // namespace

Status run_on_thread_with_stack(size_t stack_bytes, const std::string& name, const std::function<void()>& body) {
  Start start{&body, name.substr(0, 15)};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(os_error_text(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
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

std::string current_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace norv::platform
