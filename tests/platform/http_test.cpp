/*
 * Runs the HTTP client against local servers and checks what it accepts, refuses and reports. A
 * typical test registers paths on a test::FakeServer, starts it, sends a request through a client
 * that trusts the shared test authority, and compares the response or the kind of failure. Several
 * tests also ask the server what reached it, which tells a request that was never sent from one
 * whose answer was rejected. The later tests send batches with send_all and hold them against
 * single requests, and the last one moves trust to a certificate bundle on disk.
 */
#include "platform/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "support/fake_server.hpp"
#include "support/nginx_server.hpp"

namespace norv::platform {
namespace {

using namespace std::chrono_literals;

// Gives a new client on each call that trusts the shared test authority, so no test depends on
// connections or state left by another.
HttpClient trusting_client() { return HttpClient({.ca_file = test::TestCa::shared().ca_file().string()}); }

HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  // An upper limit that turns a hang into a failed test; the timeout tests set a shorter one.
  r.timeout = 10s;
  return r;
}

TEST(HttpClient, FetchesOverVerifiedTls) {
  test::FakeServer server;
  server.serve("/doc", "{\"ok\":true}");
  server.start();
  auto r = trusting_client().send(get(server.url("/doc")));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"ok\":true}");
  // The server was given no content type, so this is the default of serve().
  EXPECT_EQ(r->header("content-type").value(), "application/json");
}

TEST(HttpClient, RefusesCertificatesItCannotVerify) {
  const test::ServerCert wrong_name = test::TestCa::shared().issue({"DNS:elsewhere.invalid"});
  struct Case {
    const char* what;
    test::ServerCert cert;
  };
  // Each case breaks one check only: the first certificate is for localhost but from an authority
  // the client does not trust, the second is from the trusted authority but for another name.
  const Case cases[] = {{"untrusted authority", test::TestCa::untrusted().localhost()},
                        {"host name mismatch", wrong_name}};
  for (const auto& c : cases) {
    test::FakeServer server(c.cert);
    server.serve("/doc", "secret");
    server.start();
    auto r = trusting_client().send(get(server.url("/doc")));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, HttpFailure::transport) << c.what;
    // The refusal must come during the handshake, before the path or any header has been sent.
    EXPECT_EQ(server.count("/doc"), 0u) << c.what;
  }
}

TEST(HttpClient, ErrorStatusIsAnErrorUnlessAsked) {
  test::FakeServer server;
  server.serve("/gone", "nope", "text/plain", 404);
  server.start();
  auto r = trusting_client().send(get(server.url("/gone?token=secret")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpFailure::status);
  EXPECT_EQ(r.error().status, 404);
  // The request carried a token in its query, but the error text ends at the path, so it can be
  // logged without exposing the token.
  EXPECT_EQ(r.error().text, server.url("/gone") + ": status code 404");

  auto req = get(server.url("/gone"));
  // With this off, a 404 is an ordinary response and the caller reads status and body itself.
  req.fail_on_status = false;
  auto answered = trusting_client().send(req);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 404);
  EXPECT_EQ(answered->body, "nope");
}

TEST(HttpClient, BodyBoundIsExact) {
  test::FakeServer server;
  server.serve("/ten", std::string(10, 'x'), "text/plain");
  server.start();
  auto req = get(server.url("/ten"));
  // The body is exactly ten bytes, so 10 must pass and 9 must fail; the bound itself is still
  // allowed.
  req.max_body = 10;
  EXPECT_TRUE(trusting_client().send(req));
  req.max_body = 9;
  auto r = trusting_client().send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpFailure::too_large);
}

TEST(HttpClient, OnlyHttpAndHttpsAreFetchedRedirectsIncluded) {
  test::FakeServer server;
  server.get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    // The server is reached over https and is trusted, so only the scheme of the redirect target
    // can make this request fail.
    res.set_redirect("file:///etc/passwd");
  });
  server.get("/to-doc", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/doc"); });
  server.serve("/doc", "landed", "text/plain");
  server.start();
  auto client = trusting_client();
  EXPECT_FALSE(client.send(get("file:///etc/passwd")));
  EXPECT_FALSE(client.send(get("ftp://127.0.0.1/x")));
  auto refused = client.send(get(server.url("/to-file")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpFailure::transport);
  // A relative location is resolved against the server's own address and followed, so redirects as
  // such are allowed.
  auto followed = client.send(get(server.url("/to-doc")));
  ASSERT_TRUE(followed) << followed.error().text;
  EXPECT_EQ(followed->body, "landed");
}

TEST(HttpClient, WholeRequestTimeoutEndsAStall) {
  test::FakeServer server;
  std::atomic<bool> release{false};
  server.get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    // Up to 100 waits of 50 ms hold the answer back for about 5 seconds, far beyond the 300 ms
    // timeout. The flag ends the loop early once the client has given up.
    for (int i = 0; i < 100 && !release; ++i) std::this_thread::sleep_for(50ms);
    res.set_content("late", "text/plain");
  });
  server.start();
  auto req = get(server.url("/stall"));
  req.timeout = 300ms;
  auto r = trusting_client().send(req);
  release = true;
  ASSERT_FALSE(r);
  // The flag is how a caller tells a timeout from other failures.
  EXPECT_TRUE(r.error().timed_out);
}

TEST(HttpClient, StreamsChunksAndReportsLength) {
  test::FakeServer server;
  std::string big(1 << 20, 'z');
  server.serve("/big", big, "application/octet-stream");
  server.start();
  auto req = get(server.url("/big"));
  size_t got = 0;
  std::optional<uint64_t> length;
  // The length is optional since a server need not announce one. It is kept outside the callback
  // to be compared with the real size after the transfer.
  req.on_headers = [&](long status, std::optional<uint64_t> len) {
    EXPECT_EQ(status, 200);
    length = len;
  };
  req.on_chunk = [&](std::string_view chunk) {
    got += chunk.size();
    return true;
  };
  auto r = trusting_client().send(req);
  ASSERT_TRUE(r) << r.error().text;
  // With on_chunk set the data goes to the callback alone and the response body stays empty.
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(got, big.size());
  // An absent length compares unequal to the size, so this also checks that one was reported.
  EXPECT_EQ(length, big.size());

  // Returning false from the callback stops the transfer, and the result is an error of its own
  // kind, so a caller can tell its own stop from a network failure.
  req.on_chunk = [](std::string_view) { return false; };
  auto stopped = trusting_client().send(req);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, HttpFailure::aborted);
}

TEST(HttpClient, PostsBodiesWithHeaders) {
  test::FakeServer server(false);
  server.post("/form", [](const httplib::Request& req, httplib::Response& res) {
    // Echoes type and body in one string, so a single comparison shows that both arrived.
    res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
  });
  server.start();
  HttpRequest req = get(server.url("/form"));
  req.method = "POST";
  req.body = "a=1&b=2";
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // The server speaks plain http, so a client without a test authority is enough.
  auto r = HttpClient().send(req);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->body, "application/x-www-form-urlencoded|a=1&b=2");
  auto recorded = server.requests();
  // Exactly one record means the body was posted once, without a repeat.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].body, "a=1&b=2");
  EXPECT_EQ(recorded[0].header("content-type"), "application/x-www-form-urlencoded");
}

TEST(HttpClient, AnHttpsRequestIsNeverRedirectedToPlainHttp) {
  test::FakeServer plain(false);
  plain.serve("/doc", "downgraded", "text/plain");
  plain.get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/doc"); });
  plain.start();
  test::FakeServer tls;
  // The absolute address on the other server changes the scheme from https to http, which is the
  // step that must be refused.
  tls.get("/to-plain", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url("/doc")); });
  tls.start();
  auto client = trusting_client();
  // HEAD is tried as well, so that the rule does not hang on how one method is sent.
  for (const auto& method : {"GET", "HEAD"}) {
    auto req = get(tls.url("/to-plain"));
    req.method = method;
    auto r = client.send(req);
    ASSERT_FALSE(r) << method;
    EXPECT_EQ(r.error().kind, HttpFailure::transport) << method;
  }
  // Checked before the /hop request below, because that one is redirected to /doc and would add to
  // the count.
  EXPECT_EQ(plain.count("/doc"), 0u);
  // Plain http may still move within plain http.
  auto moved = client.send(get(plain.url("/hop")));
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(moved->body, "downgraded");
}

TEST(HttpClient, AnEndlessErrorBodyIsCutShort) {
  test::FakeServer server;
  std::atomic<uint64_t> sent{0};
  for (const auto& [path, status] : {std::pair{"/endless-500", 500}, std::pair{"/endless-404", 404}}) {
    // The status is captured by value because the loop variable is gone when the handler runs. The
    // byte counter is captured by reference and shared by both paths.
    server.get(path, [&, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
        static const std::string block(64 * 1024, 'e');
        sent += block.size();
        // Stops at about 4 GiB over all cases together, roughly 65536 blocks of 64 KiB, so that
        // even a client that reads on does not keep the server sending forever. A failed write
        // ends the body when the client hangs up.
        return sent < (uint64_t{4} << 30) && sink.write(block.data(), block.size());
      });
    });
  }
  server.start();
  struct Case {
    const char* path;
    long status;
    bool streaming;  // a download's chunk sink is set
  };
  // The cases cover an error with and without a chunk callback, since the two take the body in
  // different ways.
  const Case cases[] = {{"/endless-500", 500, false}, {"/endless-404", 404, true}, {"/endless-500", 500, true}};
  for (const auto& c : cases) {
    auto req = get(server.url(c.path));
    size_t streamed = 0;
    if (c.streaming) {
      req.on_chunk = [&](std::string_view chunk) {
        streamed += chunk.size();
        return true;
      };
    }
    auto r = trusting_client().send(req);
    ASSERT_FALSE(r) << c.path;
    // Cutting the body short must not hide the cause: the kind stays status, not aborted or
    // too_large.
    EXPECT_EQ(r.error().kind, HttpFailure::status) << c.path << ": " << r.error().text;
    EXPECT_EQ(r.error().status, c.status) << c.path;
    EXPECT_EQ(r.error().text, server.url(c.path) + ": status code " + std::to_string(c.status));
    EXPECT_FALSE(r.error().body.empty()) << c.path;
    // The error keeps a first part of the body for diagnosis, at most 64 KiB of it.
    EXPECT_LE(r.error().body.size(), 64u * 1024) << c.path;
    EXPECT_EQ(streamed, 0u) << c.path;  // an error body is never taken for the download
  }
}

TEST(RedactUrl, DropsCredentialsQueryAndFragment) {
  EXPECT_EQ(redact_url("https://user:pw@host:8443/a/b?code=1#x"), "https://host:8443/a/b");
  // The query goes even when no path comes before it, and no slash is added in its place.
  EXPECT_EQ(redact_url("http://host?x"), "http://host");
}

// Many requests at once: each comes back as a request of its own would,
// in request order, and never more than the bound are in flight.
TEST(HttpClient, SendAllAnswersEachRequestInOrderWithinTheBound) {
  test::FakeServer server;
  std::atomic<int> now{0}, most{0};
  server.get(R"(/slow/\d+)", [&](const httplib::Request& req, httplib::Response& res) {
    int in = ++now;
    // Raises the highest count seen without a lock. If another thread changes the value first, the
    // failed exchange reloads seen and the test runs again: with in at 3 and seen at 2 it stores
    // 3, but if 3 has been stored meanwhile the loop simply ends.
    for (int seen = most.load(); in > seen && !most.compare_exchange_weak(seen, in);) {
    }
    std::this_thread::sleep_for(50ms);
    // Counted down before the answer is sent. Otherwise the client could start its next request
    // while the finished one still counted, and the maximum would appear to exceed the bound.
    --now;
    res.set_content(req.path, "text/plain");
  });
  server.serve("/gone", "nope", "text/plain", 404);
  server.serve("/big", std::string(2048, 'x'));
  server.get("/stall", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("late", "text/plain");
  });
  server.start();

  std::vector<HttpRequest> requests;
  // The order fixes the indices used below: 0 to 5 are slow, 6 is the missing page, 7 is 2048
  // bytes against a bound of 1024, 8 stalls for 1500 ms against a 300 ms timeout, and 9 has a
  // refused scheme.
  for (int i = 0; i < 6; ++i) requests.push_back(get(server.url("/slow/" + std::to_string(i))));
  requests.push_back(get(server.url("/gone")));
  requests.push_back(get(server.url("/big")));
  requests.back().max_body = 1024;
  requests.push_back(get(server.url("/stall")));
  requests.back().timeout = 300ms;
  requests.push_back(get("ftp://127.0.0.1/refused"));

  const auto results = trusting_client().send_all(requests, 3);
  ASSERT_EQ(results.size(), requests.size());
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(results[i]) << i << ": " << results[i].error().text;
    // The server echoes the path, so a swapped pair of answers would show here.
    EXPECT_EQ(results[i]->body, "/slow/" + std::to_string(i));
  }
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 2);  // they did overlap
  for (size_t i = 6; i < requests.size(); ++i) {
    // Each failing request is sent again on its own and the two errors are compared, so the batch
    // is measured against send() itself and not against a second list of expectations.
    auto alone = trusting_client().send(requests[i]);
    ASSERT_FALSE(results[i]) << requests[i].url;
    ASSERT_FALSE(alone) << requests[i].url;
    EXPECT_EQ(results[i].error().kind, alone.error().kind) << requests[i].url;
    EXPECT_EQ(results[i].error().status, alone.error().status) << requests[i].url;
    EXPECT_EQ(results[i].error().timed_out, alone.error().timed_out) << requests[i].url;
  }
  EXPECT_EQ(results[6].error().text, server.url("/gone") + ": status code 404");
  EXPECT_TRUE(results[8].error().timed_out);
}

// Requests to one HTTP/2 host sent together ride a few multiplexed
// connections, and each is still answered as its own.
TEST(HttpClient, SendAllMultiplexesOneHttp2HostsRequests) {
  // The 0.2 second wait keeps the streams open at the same time. With instant answers a few
  // connections could serve the requests one after another, and the count would say nothing about
  // multiplexing.
  test::NginxServer server("location /late/ { default_type text/plain; echo_sleep 0.2; echo $uri; }");
  constexpr int count = 300;
  std::vector<HttpRequest> requests;
  for (int i = 0; i < count; ++i) requests.push_back(get(server.url("/late/" + std::to_string(i))));
  // The bound of 1000 is far above the 300 requests, so it does not limit how many are in flight.
  const auto results = trusting_client().send_all(requests, 1000);
  ASSERT_EQ(results.size(), requests.size());
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(results[i]) << i << ": " << results[i].error().text;
    // The newline comes from the server's echo directive, which ends its output with one.
    EXPECT_EQ(results[i]->body, "/late/" + std::to_string(i) + "\n");
  }
  // Each request reached the server once, so none was dropped or sent again.
  EXPECT_EQ(server.requests(), static_cast<size_t>(count));
  EXPECT_LE(server.connections(), 6u);  // three of 100 streams, with room for a race
}

// Without a bundle of its own the client trusts the system's, which an
// OpenSSL program takes from SSL_CERT_FILE when set; a bundle that changes
// on disk is read again, and one that cannot be read trusts nothing.
TEST(HttpClient, TrustsTheSystemBundleAsItIsOnDisk) {
  test::FakeServer server;
  server.serve("/doc", "trusted");
  server.start();
  test::TempDir dir;
  // The path stays the same through all the cases and only the file behind it changes, so anything
  // remembered by path alone would give a stale answer.
  const auto bundle = dir / "bundle.pem";
  ASSERT_EQ(::setenv("SSL_CERT_FILE", bundle.c_str(), 1), 0);
  const std::string shared_ca = test::read_text(test::TestCa::shared().ca_file());
  const std::string other_ca = test::read_text(test::TestCa::untrusted().ca_file());
  struct Case {
    const char* what;
    std::optional<std::string> content;  // none: no file
    bool trusted;
  };
  // The order matters. The last case follows the one that was trusted and shows that trust is
  // withdrawn when the authority leaves the bundle. The third also shows that a comment line and a
  // second authority in the file do no harm.
  const Case cases[] = {
      {"no bundle", std::nullopt, false},
      {"another authority", other_ca, false},
      {"the server's authority beside another", "# both\n" + other_ca + shared_ca, true},
      {"back to another authority", other_ca, false},
  };
  for (const auto& c : cases) {
    // Removed first so that a case without content really has no file, whatever the case before it
    // left.
    std::filesystem::remove(bundle);
    if (c.content) test::write_text(bundle, *c.content);
    auto r = HttpClient().send(get(server.url("/doc")));
    EXPECT_EQ(static_cast<bool>(r), c.trusted) << c.what << ": " << (r ? r->body : r.error().text);
    if (!r) {
      EXPECT_EQ(r.error().kind, HttpFailure::transport) << c.what;
    }
  }
  // One of the four cases is trusted, so the server must have seen a single request; the refused
  // ones ended before sending theirs.
  EXPECT_EQ(server.count("/doc"), 1u);
  ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace norv::platform
