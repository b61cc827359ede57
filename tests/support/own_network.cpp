/*
 * Moves the process into a fresh network namespace and brings up its loopback interface, recording
 * success in a process-wide flag.
 */
#include "support/own_network.hpp"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace norv::test {

namespace {
std::atomic<bool> own = false;
}  // namespace

void OwnNetwork::SetUp() {
  // Without root, or when unshare fails, the tests carry on in the network they started in.
  if (own || ::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) return;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
  own = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
        (ifr.ifr_flags |= IFF_UP | IFF_RUNNING, ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
  if (fd >= 0) ::close(fd);
}

bool OwnNetwork::entered() { return own; }

}  // namespace norv::test
