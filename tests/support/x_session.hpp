#pragma once
// One private X display (Xvfb) and one D-Bus session bus for this test
// process, started on first use and ended after the last test. Both die with
// the process even when it is killed. The process environment then points
// every per-user folder into a temporary folder, so WebKit and GLib never
// touch the real ones.
#include <filesystem>
#include <string>

namespace norv::test {

class XSession {
 public:
  // The session, or nullptr with the reason when a tool is missing.
  static XSession* get(std::string& why_not);

  const std::string& display() const { return display_; }
  const std::filesystem::path& home() const { return home_; }
  void stop();

 private:
  XSession() = default;
  bool start(std::string& why_not);

  std::string display_;
  std::filesystem::path home_;
  int xvfb_pid_ = -1;
  int bus_pid_ = -1;
};

// The program on PATH, or empty.
std::filesystem::path find_program(const std::string& name);

}  // namespace norv::test
