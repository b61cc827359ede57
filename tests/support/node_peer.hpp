#pragma once
// A test peer written for Node (the identity provider, the tool server): the
// script runs over TLS with the shared test CA's localhost certificate, trusts
// that CA, prints its port on its first line, dies with the test process and
// is ended when this object goes.
#include <sys/types.h>

#include <string>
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

 private:
  void stop();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

}  // namespace norv::test
