/*
 * Turns the operator's feedback form into one e-mail and submits it. The payload is first read
 * from JSON; sending then loads the mail account settings, checks the addresses, builds the text
 * and hands the rendered message to the web client. Each step returns std::expected, and the first
 * error ends the work before the mail is submitted. Nothing is shared between calls, and the
 * settings are loaded anew for each mail.
 */
#include "feedback.hpp"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "mail_message.hpp"
#include "plenko_core/config.hpp"
#include "plenko_core/ids.hpp"
#include "plenko_core/json_read.hpp"
#include "plenko_core/unicode_text.hpp"
#include "web_client.hpp"

namespace velunda_plenko_lib {
namespace {

namespace json_read = plenko_core::json_read;
using plenko_core::unicode_text::trim;

constexpr std::string_view kSenderName = "Velunda Plenko";
constexpr int kSubmissionPort = 465;
// Tests run their mail server on a free port of this machine.
constexpr const char* kTestPortVariable = "PLENKO_TEST_SMTP_PORT";

// The variable counts only for a loopback host, so it cannot change the port used for a real mail
// server. The whole text must be a number from 1 to 65535: "2525" gives 2525, while "2525x", "0"
// and "70000" fall back to 465.
int submission_port(std::string_view host) {
  const char* wanted = std::getenv(kTestPortVariable);
  if (wanted == nullptr || !web_client::is_loopback_host(host)) return kSubmissionPort;
  int port = 0;
  std::string_view text(wanted);
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port <= 0 || port > 65535) {
    return kSubmissionPort;
  }
  return port;
}

// Puts the file's path before the reader's error, so the message tells which file to correct.
std::expected<std::string, std::string> field(const nlohmann::json& doc, std::string_view key,
                                              const std::filesystem::path& path) {
  auto value = json_read::required_string(doc, key);
  if (!value) return std::unexpected(fmt::format("{}: {}", path.string(), value.error()));
  return *value;
}

}  // namespace

std::expected<FeedbackPayload, std::string> read_feedback_payload(const nlohmann::json& value) {
  auto fields = json_read::struct_fields(value, "FeedbackPayload", 5);
  if (!fields) return std::unexpected(fields.error());
  FeedbackPayload payload;
  // `targets` and `kKeys` must stay in the same order, which is also the order of the array form:
  // index 1 is the company in all three.
  std::string* targets[] = {&payload.name, &payload.company, &payload.email, &payload.subject,
                            &payload.message};
  static constexpr const char* kKeys[] = {"name", "company", "email", "subject", "message"};
  for (std::size_t i = 0; i < 5; ++i) {
    // With `*fields` set the values are taken by position, otherwise by key.
    auto text =
        *fields ? json_read::as_string((**fields)[i]) : json_read::required_string(value, kKeys[i]);
    if (!text) return std::unexpected(text.error());
    *targets[i] = std::move(*text);
  }
  return payload;
}

std::string feedback_body(const FeedbackPayload& payload) {
  std::string body;
  auto line = [&body](std::string_view label, std::string_view value) {
    value = trim(value);
    if (!value.empty()) body += fmt::format("{}: {}\n", label, value);
  };
  line("Name", payload.name);
  line("Company", payload.company);
  line("E-mail", payload.email);
  if (!body.empty()) body += '\n';
  body += payload.message;
  return body;
}

std::expected<std::filesystem::path, std::string> feedback_settings_path() {
  auto dir = plenko_core::config::config_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "feedback.json";
}

std::expected<FeedbackSettings, std::string> load_feedback_settings() {
  auto path = feedback_settings_path();
  if (!path) return std::unexpected(path.error());
  auto doc = plenko_core::config::load_json_checked(*path);
  if (!doc) return std::unexpected(doc.error());
  // The load succeeded but holds no document: this is reported as mail not being set up, apart
  // from the read errors above.
  if (!*doc) {
    return std::unexpected(
        fmt::format("feedback mail is not set up: {} does not exist", path->string()));
  }
  const nlohmann::json& settings = **doc;
  if (auto object = json_read::expect_object(settings, "the feedback mail settings"); !object) {
    return std::unexpected(fmt::format("{}: {}", path->string(), object.error()));
  }
  FeedbackSettings out;
  // All four keys are required, and the first one that cannot be read ends the load. The first
  // entry is spelled as std::pair so that the type of the list can be deduced; the others convert
  // to it.
  for (auto [key, target] : {std::pair{"server", &out.server},
                             {"mailbox", &out.mailbox},
                             {"user", &out.user},
                             {"password", &out.password}}) {
    auto value = field(settings, key, *path);
    if (!value) return std::unexpected(value.error());
    *target = std::move(*value);
  }
  // Checked while the path is at hand, so a bad server entry is reported against its file and not
  // as a failed connection.
  if (!mail::is_host_name(out.server)) {
    return std::unexpected(
        fmt::format("{}: the mail server \"{}\" is not a host name", path->string(), out.server));
  }
  return out;
}

std::expected<void, std::string> send_feedback(const FeedbackPayload& payload) {
  auto settings = load_feedback_settings();
  if (!settings) return std::unexpected(settings.error());

  auto mailbox = mail::parse_address(settings->mailbox);
  if (!mailbox) return std::unexpected(mailbox.error());
  // The feedback mailbox is both sender and recipient. The operator's own address goes into the
  // reply address and the body, never into the sender.
  mail::Mailbox sender{std::string(kSenderName), *mailbox};

  std::string name(trim(payload.name));
  std::string email(trim(payload.email));
  std::optional<mail::Mailbox> reply_to;
  // A blank address only means there is no one to reply to. One that is given but does not parse
  // stops the sending, so the operator can correct it.
  if (!email.empty()) {
    auto address = mail::parse_address(email);
    if (!address) return std::unexpected(fmt::format("Invalid e-mail address: '{}'", email));
    reply_to = mail::Mailbox{name, *address};
  }

  mail::Message message{sender, sender, reply_to, std::string(trim(payload.subject)),
                        feedback_body(payload)};
  web_client::MailSubmission submission;
  submission.host = settings->server;
  submission.port = submission_port(settings->server);
  submission.user = settings->user;
  submission.password = settings->password;
  // The envelope takes the bare address; the display name belongs to the message itself.
  submission.envelope_from = sender.address;
  submission.envelope_to = {sender.address};
  submission.message =
      mail::render(message, std::chrono::system_clock::now(), plenko_core::ids::new_uuid());
  return web_client::submit_mail(submission);
}

}  // namespace velunda_plenko_lib
