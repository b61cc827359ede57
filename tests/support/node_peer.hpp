#pragma once
// A test peer written for Node (the identity provider, the tool server): the
// script runs over TLS with the shared test CA's localhost certificate, trusts
// that CA, prints its port on its first line, dies with the test process and
// is ended when this object goes. What it writes on standard error is passed
// on and kept, so a peer that fails to start, or exits, says why.
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norv::test {

class NodePeer {
 public:
  NodePeer(const std::string& script_path, std::vector<std::string> args);
  ~NodePeer();
  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;
  int port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The end of what it wrote on standard error so far.
  std::string errors() const;

  // While one of these lives, a started peer that exits before its owner
  // ends it is reported to it at once (on a thread of the peer's), with
  // the peer's own errors.
  class ExitWatch {
   public:
    explicit ExitWatch(std::function<void(const std::string& why)> on_exit);
    ~ExitWatch();
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;
  };

 private:
  void read_errors(int fd);
  void stop();

  std::string script_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string errors_;
  bool started_ = false, stopping_ = false, exited_ = false;
};

}  // namespace norv::test
