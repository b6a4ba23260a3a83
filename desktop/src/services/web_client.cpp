/*
 * Carries out the program's network transfers through libcurl: get downloads a size-limited body
 * over HTTP or HTTPS, and submit_mail sends one finished message over SMTPS. Both take a fresh
 * handle from new_handle, apply common_options, add their own settings and block in
 * curl_easy_perform, during which libcurl calls on_body or on_upload with a pointer to a local
 * structure. The result code and the error buffer are then turned into a sentence for the caller.
 * The only state shared between calls is the one-time library setup.
 */
#include "web_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "plenko_core/unicode_text.hpp"

namespace velunda_plenko_lib::web_client {
namespace {

constexpr long kMaxRedirects = 10;
constexpr const char* kTestCaVariable = "PLENKO_TEST_CA_FILE";

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

Easy new_handle() {
  global_init();
  return Easy(curl_easy_init());
}

// What every handle shares: no signals, verification on, and the test authority only where
// the peer is this machine.
void common_options(CURL* curl, char* errors, bool loopback_peer) {
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // This machine is never reached through a proxy.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1");
  const char* test_ca = std::getenv(kTestCaVariable);
  if (loopback_peer && test_ca != nullptr && *test_ca != '\0') {
    curl_easy_setopt(curl, CURLOPT_CAINFO, test_ca);
    // Clearing the directory leaves the test file as the certificate source, with no default
    // directory consulted beside it.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
}

std::string detail(CURLcode code, const char* errors) {
  // libcurl's own text is more specific but not present for every failure, so an empty buffer
  // falls back to the general description of the code.
  if (errors[0] != '\0') return errors;
  return curl_easy_strerror(code);
}

struct Body {
  std::string data;
  std::size_t max = 0;
  bool too_large = false;
};

std::size_t on_body(char* bytes, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  std::size_t len = size * count;
  // Written as a subtraction so that it cannot overflow; data never grows beyond max, so the
  // difference cannot wrap either. With max 100 and 90 bytes held, a chunk of 10 is stored and one
  // of 11 ends the transfer.
  if (len > body->max - body->data.size()) {
    body->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  body->data.append(bytes, len);
  return len;
}

struct Upload {
  std::string_view data;
  std::size_t sent = 0;
};

std::size_t on_upload(char* out, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  // Once everything is sent, len is 0, which libcurl takes as the end of the message.
  std::size_t len = std::min(size * count, upload->data.size() - upload->sent);
  std::memcpy(out, upload->data.data() + upload->sent, len);
  upload->sent += len;
  return len;
}

bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// The order of the tests decides the wording. Connection and TLS failures come first, then the
// server's reply code, and only without a 4xx or 5xx reply does the libcurl code choose. A 451
// reply thus reads "transient error (451)" even if the transfer ended with a receive error.
std::string mail_failure(CURLcode code, long reply, const char* errors) {
  std::string why = detail(code, errors);
  if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
      code == CURLE_COULDNT_RESOLVE_PROXY) {
    return "Connection error: " + why;
  }
  if (is_tls_failure(code)) return "tls error: " + why;
  if (reply >= 400 && reply < 500) return fmt::format("transient error ({}): {}", reply, why);
  if (reply >= 500 && reply < 600) return fmt::format("permanent error ({}): {}", reply, why);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_READ_ERROR:
      return "network error: " + why;
    case CURLE_WEIRD_SERVER_REPLY:
      return "response error: " + why;
    default:
      return "internal client error: " + why;
  }
}

}  // namespace

void global_init() {
  // call_once makes threads that arrive together wait until the single initialisation has
  // finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only these two spellings count; other loopback forms, such as the IPv6 one, are treated as
// remote.
bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" ||
         plenko_core::unicode_text::equals_ascii_ignore_case(host, "localhost");
}

bool is_loopback_url(std::string_view url) {
  // libcurl's parser is used so that the host judged here is the host it would contact. A
  // "localhost" placed before an "@" is user information, not the host, and does not count.
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return false;
  std::string text(url);
  // c_str() would be read only up to the NUL, so a different, shorter URL would be judged.
  if (text.find('\0') != std::string::npos) return false;
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  // Both start as null so that they can be freed below even when one of the lookups fails.
  char* scheme = nullptr;
  char* host = nullptr;
  bool loopback = false;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string_view s(scheme);
    loopback = (s == "http" || s == "https") && is_loopback_host(host);
  }
  curl_free(scheme);
  curl_free(host);
  return loopback;
}

std::expected<std::string, std::string> get(std::string_view url, const Limits& limits) {
  std::string target(url);
  // libcurl takes the URL as a C string and would silently request only the part before the NUL.
  if (target.find('\0') != std::string::npos) {
    return std::unexpected("request failed: the URL contains a NUL byte");
  }
  Easy curl = new_handle();
  if (!curl) return std::unexpected("request failed: the HTTP client could not be set up");
  char errors[CURL_ERROR_SIZE] = {};
  Body body;
  body.max = limits.max_bytes;

  CURL* h = curl.get();
  common_options(h, errors, is_loopback_url(target));
  curl_easy_setopt(h, CURLOPT_URL, target.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are held to the same two schemes, so a server cannot send the client on to a file or
  // another protocol.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Statuses of 400 and above become errors; otherwise an error page would be returned as the
  // body.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
  // Stops early when the server announces too large a size; on_body enforces the limit when no
  // size is announced.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);

  CURLcode code = curl_easy_perform(h);
  // Tested before the general failure, because a stop from on_body arrives as a plain write error
  // that would hide the real cause.
  if (body.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(fmt::format("request to {} failed: the response is larger than {} bytes",
                                       target, limits.max_bytes));
  }
  if (code != CURLE_OK) {
    return std::unexpected(fmt::format("request to {} failed: {}", target, detail(code, errors)));
  }
  // The explicit move is needed because returning a member of a local object would copy it.
  return std::move(body.data);
}

std::expected<void, std::string> submit_mail(const MailSubmission& mail) {
  Easy curl = new_handle();
  if (!curl) return std::unexpected("internal client error: the mail client could not be set up");
  char errors[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  common_options(h, errors, is_loopback_host(mail.host));

  // A colon in the host means an IPv6 address, which needs brackets in a URL to keep its colons
  // apart from the one before the port.
  bool ipv6 = mail.host.find(':') != std::string::npos;
  std::string url = ipv6 ? fmt::format("smtps://[{}]:{}", mail.host, mail.port)
                         : fmt::format("smtps://{}:{}", mail.host, mail.port);
  // The same limit applies to each stage and not to the whole: connecting, waiting for a reply,
  // and a stretch below one byte per second. A large message may take longer in total as long as
  // it keeps moving.
  long step = static_cast<long>(mail.timeout.count());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtps");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "smtps");
  curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, step);
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, step);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, step);
  curl_easy_setopt(h, CURLOPT_USERNAME, mail.user.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, mail.password.c_str());
  curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");

  std::string from = "<" + mail.envelope_from + ">";
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  List recipients;
  for (const auto& to : mail.envelope_to) {
    std::string entry = "<" + to + ">";
    curl_slist* grown = curl_slist_append(recipients.get(), entry.c_str());
    // A failed append leaves the old list untouched and still owned by recipients, so it is freed
    // on return.
    if (grown == nullptr) return std::unexpected("internal client error: out of memory");
    (void)recipients.release();
    // Appending normally returns the same head, so ownership has to be released first; a reset
    // alone would free the list that is being kept.
    recipients.reset(grown);
  }
  // libcurl keeps only the pointer, so the list must outlive the transfer.
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());

  Upload upload{mail.message};
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, on_upload);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);

  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    // Stays 0 if the server never replied, and mail_failure then goes by the libcurl code.
    long reply = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply);
    return std::unexpected(mail_failure(code, reply, errors));
  }
  return {};
}

}  // namespace velunda_plenko_lib::web_client
