/*
 * Fetches from a local TLS server to pin down what web_client::get and the updater's get_text and
 * get_bytes accept and refuse: certificates, status codes, body sizes, redirects, schemes and slow
 * answers. The client trusts the server through a test authority named in PLENKO_TEST_CA_FILE, so
 * a test breaks the trust by changing that variable. Where the reason for a refusal matters, a
 * part of the error text is checked.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "support/local_servers.hpp"
#include "update.hpp"
#include "web_client.hpp"

namespace velunda_plenko_lib {
namespace {

using plenko_test::LocalWebServer;
using plenko_test::ScopedEnv;
using plenko_test::TestCa;

// 10485760 bytes, the largest body get_text accepts; the size test asks for exactly this and for
// one byte more.
constexpr std::size_t kTextLimit = 10u * 1024 * 1024;

class WebClient : public ::testing::Test {
 protected:
  // Declared first because server is given a pointer to it and trust takes its certificate path.
  // Members are destroyed in reverse, so it also goes last.
  TestCa ca;
  LocalWebServer server{&ca};
  ScopedEnv trust{"PLENKO_TEST_CA_FILE", ca.ca_cert().string()};
};

TEST_F(WebClient, FetchesOverVerifiedTls) {
  server.put("/hello.txt", "hello\n");
  // The braces hold the time limit and the largest body in bytes.
  EXPECT_EQ(web_client::get(server.url("/hello.txt"), {std::chrono::seconds(5), 100}), "hello\n");
  auto by_name = "https://localhost:" + std::to_string(server.port()) + "/hello.txt";
  EXPECT_EQ(update::get_text(by_name), "hello\n");
}

TEST_F(WebClient, CertificatesAreAlwaysVerified) {
  server.put("/hello.txt", "hello\n");
  {
    // Without the test authority only the system's authorities count.
    ScopedEnv none("PLENKO_TEST_CA_FILE", std::nullopt);
    auto got = update::get_bytes(server.url("/hello.txt"));
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("certificate"), std::string::npos) << got.error();
  }
  {
    TestCa other;
    // Trusting some authority is not enough: it has to be the one behind the server's certificate.
    ScopedEnv wrong("PLENKO_TEST_CA_FILE", other.ca_cert().string());
    EXPECT_FALSE(update::get_text(server.url("/hello.txt")));
  }
}

TEST_F(WebClient, ErrorStatusesFail) {
  for (int status : {400, 404, 500, 503}) {
    auto path = "/status/" + std::to_string(status);
    auto got = update::get_bytes(server.url(path));
    ASSERT_FALSE(got) << status;
    // The status has to appear in the message; the updater's tests look for 404 in a failed check.
    EXPECT_NE(got.error().find(std::to_string(status)), std::string::npos) << got.error();
    EXPECT_FALSE(update::get_text(server.url(path))) << status;
  }
}

TEST_F(WebClient, BodiesOverTheLimitFail) {
  // With a length the server announces, and without one (cut off while reading).
  EXPECT_EQ(update::get_text(server.url("/bytes/" + std::to_string(kTextLimit)))->size(),
            kTextLimit);
  EXPECT_FALSE(update::get_text(server.url("/bytes/" + std::to_string(kTextLimit + 1))));
  EXPECT_EQ(update::get_text(server.url("/stream/" + std::to_string(kTextLimit)))->size(),
            kTextLimit);
  EXPECT_FALSE(update::get_text(server.url("/stream/" + std::to_string(kTextLimit + 1))));

  // One byte over a limit of 100, sent without a length, so the excess shows up while reading.
  auto small = web_client::get(server.url("/stream/101"), {std::chrono::seconds(5), 100});
  ASSERT_FALSE(small);
  EXPECT_NE(small.error().find("larger than 100 bytes"), std::string::npos) << small.error();
}

TEST_F(WebClient, RedirectsStayOnTheWeb) {
  server.put("/target.txt", "arrived");
  auto to = [&](const std::string& where) { return server.url("/redirect?to=" + where); };
  EXPECT_EQ(update::get_text(to(server.url("/target.txt"))), "arrived");
  for (const char* elsewhere : {"ftp://127.0.0.1/target.txt", "file:///etc/hostname",
                                "smtp://127.0.0.1/", "gopher://127.0.0.1/"}) {
    auto got = update::get_bytes(to(elsewhere));
    EXPECT_FALSE(got) << elsewhere;
  }
  auto requests = server.requests();
  // The single request comes from the allowed redirect; the refused ones add none.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/target.txt"), 1);
}

TEST_F(WebClient, OtherSchemesAreNeverFetched) {
  for (const char* url :
       {"file:///etc/hostname", "ftp://127.0.0.1/", "dict://127.0.0.1/", "HTTPS://", ""}) {
    EXPECT_FALSE(web_client::get(url, {std::chrono::seconds(1), 100})) << url;
  }
}

TEST_F(WebClient, TextIsDecodedWithReplacementCharacters) {
  server.put("/mixed.txt", "ok \xff\xfe end \xC3\xA9");
  // Each of the two invalid bytes becomes its own U+FFFD, EF BF BD in UTF-8, while the valid pair
  // C3 A9 passes unchanged.
  EXPECT_EQ(update::get_text(server.url("/mixed.txt")), "ok \xEF\xBF\xBD\xEF\xBF\xBD end \xC3\xA9");
}

TEST_F(WebClient, ASlowServerRunsIntoTheTimeLimit) {
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(update::get_text(server.url("/slow/20")));
  // The five-second limit, with room for a loaded machine; far from the server's twenty.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));

  // The same slow page under a limit given by the caller, half a second, which the error must
  // report as a timeout.
  auto got = web_client::get(server.url("/slow/20"), {std::chrono::milliseconds(500), 100});
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("timed out"), std::string::npos) << got.error();
}

TEST(WebClientLoopback, OnlyThisMachineIsLoopback) {
  for (const char* url : {"http://127.0.0.1/", "https://127.0.0.1:8443/x", "https://localhost/",
                          "http://LOCALHOST:1/"}) {
    EXPECT_TRUE(web_client::is_loopback_url(url)) << url;
  }
  // A longer name that starts with a loopback host does not count, nor does an address in the path
  // or one without a scheme. Upper case and a path are fine above, while update_origin turns a
  // path down.
  for (const char* url : {"https://127.0.0.1.example.com/", "https://example.com/127.0.0.1",
                          "https://localhost.example.com/", "ftp://127.0.0.1/",
                          "https://user@example.com@127.0.0.2/", "127.0.0.1", ""}) {
    EXPECT_FALSE(web_client::is_loopback_url(url)) << url;
  }
}

TEST(WebClientPlain, AClosedPortFails) {
  auto got =
      update::get_bytes("http://127.0.0.1:" + std::to_string(plenko_test::closed_port()) + "/x");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("127.0.0.1"), std::string::npos) << got.error();
}

}  // namespace
}  // namespace velunda_plenko_lib
