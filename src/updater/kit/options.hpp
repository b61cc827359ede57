#pragma once
// The self-updater's options, chosen by the embedding application at start
// and never changed afterwards.
#include <cstdint>
#include <functional>
#include <string>

#include "base/result.hpp"

namespace norv::updater {

struct KitOptions {
  // The private scheme of the updater's pages; its windows may load nothing else.
  std::string scheme = "norvkit";
  // The application's main window: focus listener, sign-out target.
  std::string main_window = "main";
  // When present, runs instead of the built-in check: takes whether the user
  // asked, answers a message or an error text.
  std::function<Result<std::string>(bool user_initiated)> check_hook;
  uint64_t first_check_delay_secs = 3;
  uint64_t check_interval_secs = 14400;
  uint64_t snooze_secs = 86400;
  bool show_sign_out = false;
  bool app_menu = true;
};

}  // namespace norv::updater
