#pragma once
// Feedback from the operator, sent as one plain-text e-mail to the maker's feedback mailbox.
//
// The mail server and its login live in feedback.json in the configuration folder, readable by
// this user only and kept apart from settings.json, which the page reads whole:
//   {"server": "mail.example.com", "mailbox": "feedback@example.com",
//    "user": "feedback@example.com", "password": "..."}
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace velunda_plenko_lib {

struct FeedbackPayload {
  std::string name;
  std::string company;
  std::string email;
  std::string subject;
  std::string message;
};

// An object with the five keys, each a string, or an array of exactly five strings in the
// order above.
std::expected<FeedbackPayload, std::string> read_feedback_payload(const nlohmann::json& value);

// The mail's text: Name, Company and E-mail lines for the fields given (trimmed), an empty
// line after them, then the message as it was written.
std::string feedback_body(const FeedbackPayload& payload);

struct FeedbackSettings {
  std::string server;
  std::string mailbox;
  std::string user;
  std::string password;
};

std::expected<std::filesystem::path, std::string> feedback_settings_path();
std::expected<FeedbackSettings, std::string> load_feedback_settings();

// Delivers the feedback to the mail server, or says why not. Nothing is logged or kept.
std::expected<void, std::string> send_feedback(const FeedbackPayload& payload);

}  // namespace velunda_plenko_lib
