#pragma once
// Small owners for what GLib hands out: a reference of a GObject (or of a
// boxed type with its own unref), a GError and a g_malloc'd text. Each
// frees exactly once, also on early returns.
#include <string>
#include <utility>

#include <glib-object.h>

namespace norv::shell::gtk {

// One reference of a GObject-derived T.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns (a *_new result).
  static Ref adopt(T* object) {
    Ref r;
    r.object_ = object;
    return r;
  }
  // Takes a reference of its own.
  static Ref share(T* object) {
    if (object) g_object_ref(object);
    return adopt(object);
  }
  ~Ref() { reset(); }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_) g_object_unref(object_);
    object_ = nullptr;
  }

 private:
  T* object_ = nullptr;
};

template <class T>
Ref<T> adopt(T* object) {
  return Ref<T>::adopt(object);
}

// A GError out-parameter: pass out(), read text() afterwards.
class Error {
 public:
  Error() = default;
  ~Error() { g_clear_error(&error_); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;

  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  std::string text() const { return error_ && error_->message ? error_->message : "unknown error"; }

 private:
  GError* error_ = nullptr;
};

// A text to be released with g_free; empty when null.
class Text {
 public:
  explicit Text(gchar* text) : text_(text) {}
  ~Text() { g_free(text_); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  const gchar* get() const { return text_; }
  std::string str() const { return text_ ? text_ : ""; }

 private:
  gchar* text_;
};

}  // namespace norv::shell::gtk
