// The one entry point of the GTK shell's module; gtk_loader.cpp finds it.
#include "platform/shell/gtk_shell.hpp"

extern "C" {

__attribute__((visibility("default"))) extern const char norv_gtk_module_build[] = NORV_BUILD_ID;

__attribute__((visibility("default"))) norv::shell::Shell* norv_make_gtk_shell(norv::shell::GtkShellOptions* options) {
  return norv::shell::make_gtk_shell(std::move(*options)).release();
}
}
