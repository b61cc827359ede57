/*
 * Checks the sentences the updater shows to people and the helpers that write its status. Failure
 * texts that speak of the network collapse into one shared sentence, while other texts pass
 * through unchanged unless they are empty. The status test drives a kit from the shared fixture
 * and reads the outcome back through it.
 */
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "updater/update/messages.hpp"

namespace norv::updater {
namespace {

TEST(HumanizeUpdateError, NetworkWordsBecomeOneSentence) {
  const std::string net(network_sentence);
  // Letter case does not matter for a match: "operation TIMEOUT" gets the network sentence too.
  // Only a truly empty text gets the general apology; three spaces come back as three spaces.
  const std::pair<const char*, std::string> cases[] = {
      {"Could not fetch a valid release JSON from the remote", net},
      {"error sending request", net},
      {"connection refused", net},
      {"Network unreachable", net},
      {"DNS lookup failed", net},
      {"operation TIMEOUT", net},
      {"the host is disconnected", net},
      {"could not resolve", net},
      {"error trying to connect", net},
      {"you are offline", net},
      {"The signature verification failed", "The signature verification failed"},
      {"Updater does not have any endpoints set.", "Updater does not have any endpoints set."},
      {"Download request failed with status: 404", "Download request failed with status: 404"},
      {"", "Something went wrong. Please try again."},
      {"   ", "   "},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(humanize_update_error(in), out) << in;
}

TEST(Messages, Templates) {
  EXPECT_EQ(available_text("Norv Suite", "0.12.0", "0.11.7"), "Norv Suite 0.12.0 is available. You're on 0.11.7.");
  EXPECT_EQ(installed_message("Norv Suite", "0.12.0"),
            "Norv Suite 0.12.0 is installed. It will start the next time you open Norv Suite.");
  EXPECT_EQ(latest_text("0.11.7"), "You're on the latest version (v0.11.7).");
  EXPECT_EQ(progress_title("Norv Suite"), "Updating Norv Suite");
}

TEST(StatusLine, DownloadingKeepsTheCountersEveryOtherPhaseResetsThem) {
  test::KitFixture f;
  set_phase(*f.kit, "downloading", "Downloading…", "1.0.0");
  f.kit->status.downloaded = 500;
  f.kit->status.total = 1000;
  // Entering the same phase again must not wipe the progress, so 500 of 1000 has to survive this
  // call.
  set_phase(*f.kit, "downloading", "Downloading…", "1.0.0");
  EXPECT_EQ(f.status().downloaded, 500u);
  EXPECT_EQ(f.status().total, 1000u);
  set_phase(*f.kit, "installed", "Restarting…", "1.0.0");
  EXPECT_EQ(f.status().downloaded, 0u);
  // The count is made non-zero again, since otherwise the zeros left by "installed" would hide a
  // missing reset in set_status.
  f.kit->status.downloaded = 7;
  set_status(*f.kit, "error", "bad", "1.0.0");
  EXPECT_EQ(f.status(), (UpdateStatus{"error", "bad", "1.0.0", 0, 0}));
}

}  // namespace
}  // namespace norv::updater
