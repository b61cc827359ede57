#pragma once
// The sign-in's redirect ports are fixed, so a sign-in running on this
// machine would take them from the tests (or the tests from it). With root a
// test program moves into a network namespace of its own, with only a
// loopback interface; everything it starts afterwards (providers, browsers,
// the display, the binary) runs there too.
#include <gtest/gtest.h>

namespace norv::test {

class OwnNetwork : public ::testing::Environment {
 public:
  void SetUp() override;
  // True once this process runs in a network of its own.
  static bool entered();
};

}  // namespace norv::test
