#pragma once
// Our one door to the network for web requests and mail, on libcurl: certificates and host
// names are always verified, no signals are used (requests run on worker threads), every
// request has a time limit and web bodies a size cap.
//
//   auto body = web_client::get(url, {std::chrono::seconds(5), 10 << 20});
//   if (!body) log->warn("{}", body.error());
//
// Tests run their own servers on the loopback interface with a certificate authority made for
// the run; PLENKO_TEST_CA_FILE names its certificate and is honoured only for requests to
// 127.0.0.1 or localhost, where it is the only authority trusted.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velunda_plenko_lib::web_client {

// Sets libcurl up for the process. Call once at start-up before any other thread runs; the
// requests below call it again, which is then a no-op.
void global_init();

struct Limits {
  std::chrono::milliseconds timeout;  // the whole request: connecting, redirects, body
  std::size_t max_bytes;              // a longer body fails the request
};

// One plain GET. Only http and https, also for redirects (at most 10); a status of 400 or
// above, a time-out or an oversized body is a failure, described as a sentence.
std::expected<std::string, std::string> get(std::string_view url, const Limits& limits);

// Whether the text is an http:// or https:// URL for 127.0.0.1 or localhost.
bool is_loopback_url(std::string_view url);
bool is_loopback_host(std::string_view host);

struct MailSubmission {
  std::string host;  // a host name or address, checked by the caller
  int port = 465;    // TLS from the first byte
  std::string user;
  std::string password;
  std::string envelope_from;  // bare addresses, checked by the caller
  std::vector<std::string> envelope_to;
  std::string message;               // the whole message with CRLF line ends
  std::chrono::seconds timeout{60};  // for each network step
};

// Submits the message with SMTP over implicit TLS, logging in with PLAIN or LOGIN. A failure is
// named by its kind: "Connection error: ...", "tls error: ...", "network error: ...",
// "transient error (451): ...", "permanent error (535): ...", "response error: ...",
// "internal client error: ...".
std::expected<void, std::string> submit_mail(const MailSubmission& mail);

}  // namespace velunda_plenko_lib::web_client
