/*
 * Checks feedback mail from the JSON the page sends to the message a mail server receives.
 * read_feedback_payload turns an object or array into five texts, feedback_body lays them out, and
 * send_feedback reads feedback.json and delivers over TLS with a login. The FeedbackMail fixture
 * runs a real server process that writes each mail to a directory, where the tests read it back.
 * Environment variables direct the sender to that server's port and certificate authority, so they
 * must be set before send_feedback is called.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "feedback.hpp"
#include "plenko_testing/test_support.hpp"
#include "support/local_servers.hpp"

namespace velunda_plenko_lib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using plenko_test::ScopedEnv;
using plenko_test::ServerProcess;
using plenko_test::TestCa;

constexpr const char* kMailbox = "feedback@example.com";
constexpr const char* kUser = "feedback@example.com";
// The space and the double quote are there on purpose: the password has to come through JSON
// escaping in the settings file and through the login unchanged.
constexpr const char* kPassword = "s3cret pass\"word";

TEST(FeedbackPayloadReader, ObjectOrArrayOfFive) {
  auto from_object = read_feedback_payload(json::parse(
      R"({"name":"N","company":"C","email":"E","subject":"S","message":"M","extra":1})"));
  ASSERT_TRUE(from_object) << from_object.error();
  auto from_array = read_feedback_payload(json::parse(R"(["N","C","E","S","M"])"));
  ASSERT_TRUE(from_array) << from_array.error();
  // Both forms must give the same fields. The array is read by position as name, company, email,
  // subject, message, and the object's unknown key "extra" is ignored.
  for (const auto* p : {&*from_object, &*from_array}) {
    EXPECT_EQ(p->name, "N");
    EXPECT_EQ(p->company, "C");
    EXPECT_EQ(p->email, "E");
    EXPECT_EQ(p->subject, "S");
    EXPECT_EQ(p->message, "M");
  }

  struct Bad {
    const char* json;
    const char* error;
  };
  // An array must have exactly five elements, so 4 and 6 are both refused with the length found. A
  // field that is absent and a field that is null are different errors, and a value of the wrong
  // type is named in the message, as in integer `5`.
  const Bad bad[] = {
      {R"(["N","C","E","S"])", "invalid length 4, expected struct FeedbackPayload with 5 elements"},
      {R"(["N","C","E","S","M","X"])",
       "invalid length 6, expected struct FeedbackPayload with 5 elements"},
      {R"({"name":"N","company":"C","subject":"S","message":"M"})", "missing field `email`"},
      {R"({"name":"N","company":"C","email":null,"subject":"S","message":"M"})",
       "invalid type: null, expected a string"},
      {R"(["N","C","E",5,"M"])", "invalid type: integer `5`, expected a string"},
      {R"("text")", "invalid type: string \"text\", expected struct FeedbackPayload"},
      {"null", "invalid type: null, expected struct FeedbackPayload"},
  };
  for (const auto& b : bad) {
    auto got = read_feedback_payload(json::parse(b.json));
    // The assertion ends the test on an unexpected success, so error() is read only when there is
    // one.
    ASSERT_FALSE(got) << b.json;
    EXPECT_EQ(got.error(), b.error) << b.json;
  }
}

TEST(FeedbackBody, LinesForTheFieldsGivenThenTheMessage) {
  struct Case {
    FeedbackPayload payload;
    const char* body;
  };
  // Fields are trimmed, and one holding only blanks, the no-break space U+00A0 included, counts as
  // not given and gets no line. The message is never trimmed. A blank line parts the fields from
  // the message, so " Ann " with "Hi" gives "Name: Ann", an empty line and "Hi"; without fields
  // there is no such line. The subject is not repeated in the body.
  const Case cases[] = {
      {{"", "", "", "", "Only this."}, "Only this."},
      {{" \t", "\u00A0", "  ", "", "\n\nKept as written  \n\n"}, "\n\nKept as written  \n\n"},
      {{"Ann", "", "", "", "Hi"}, "Name: Ann\n\nHi"},
      {{"", " Radio One ", "", "", "Hi"}, "Company: Radio One\n\nHi"},
      {{"", "", "  ann@example.org ", "", "Hi"}, "E-mail: ann@example.org\n\nHi"},
      {{" Ann ", "Radio", "ann@example.org", "Subject", ""},
       "Name: Ann\nCompany: Radio\nE-mail: ann@example.org\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(feedback_body(c.payload), c.body) << c.body;
}

// A mail server on this machine with TLS and a login, and the settings that point at it.
class FeedbackMail : public ::testing::Test {
 protected:
  // The order of these members matters, since they are built from top to bottom. The server's
  // command line needs the certificates and the output directory, and the port variable needs the
  // running server. Moving one above what it uses would read an object that does not exist yet.
  plenko_test::TempHome home;
  TestCa ca;
  fs::path out = plenko_test::make_temp_dir("plenko-mail");
  ServerProcess server{{plenko_test::kPython, plenko_test::server_script("mail_server.py"),
                        "--cert", ca.server_cert().string(), "--key", ca.server_key().string(),
                        "--out", out.string(), "--user", kUser, "--password", kPassword}};
  // Makes the sender accept the authority that signed this server's certificate.
  // TheServerCertificateIsVerified replaces this value to show that delivery fails without it.
  ScopedEnv trust{"PLENKO_TEST_CA_FILE", ca.ca_cert().string()};
  ScopedEnv port{"PLENKO_TEST_SMTP_PORT", std::to_string(server.port())};

  // Starts each test with settings that work; a test that needs others writes over the file.
  FeedbackMail() { write_settings("127.0.0.1", kMailbox, kPassword); }
  ~FeedbackMail() override {
    // The error code form reports a failed removal through ec instead of throwing, which must not
    // happen in a destructor.
    std::error_code ec;
    fs::remove_all(out, ec);
  }

  // Replaces feedback.json as a whole. The user name is fixed, so a test can spoil the host, the
  // mailbox or the password one at a time.
  void write_settings(const std::string& host, const std::string& mailbox,
                      const std::string& password) {
    json settings = {
        {"server", host}, {"mailbox", mailbox}, {"user", kUser}, {"password", password}};
    plenko_test::write_file(home.config() / "feedback.json", settings.dump());
    // The file holds a password, so only its owner may read and write it (mode 0600).
    fs::permissions(home.config() / "feedback.json",
                    fs::perms::owner_read | fs::perms::owner_write);
  }

  // Counts up from mail-1.json and stops at the first number without a file. Mails are therefore
  // numbered from 1, which is also what mail() expects.
  int mails() const {
    int n = 0;
    while (fs::exists(out / ("mail-" + std::to_string(n + 1) + ".json"))) ++n;
    return n;
  }
  json mail(int n) const {
    return json::parse(plenko_test::read_file(out / ("mail-" + std::to_string(n) + ".json")));
  }
  // Tells whether the server's output directory has its connections file, which shows that a
  // client got as far as connecting, even if no mail came of it.
  bool connected() const { return fs::exists(out / "connections"); }

  // The headers as the reader decoded them, Date and Message-ID left out.
  static std::vector<std::pair<std::string, std::string>> headers(const json& mail) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& h : mail["headers"]) {
      std::string name = h[0];
      // Date and Message-ID differ from one mail to the next and would spoil comparisons of whole
      // lists. The vector keeps the order of the rest and any header that occurs twice.
      if (name != "Date" && name != "Message-ID") out.emplace_back(name, h[1]);
    }
    return out;
  }
};

TEST_F(FeedbackMail, ArrivesAsWritten) {
  // The blanks around the name, address and subject must be gone from headers and body, while the
  // line breaks around the message must stay.
  FeedbackPayload payload{" Ann Exämple ", "Radio One", "  ann@example.org ", " Jingles  ",
                          "\n\nThe meters,\nthey jump.\n\n"};
  auto sent = send_feedback(payload);
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_EQ(mails(), 1);
  json got = mail(1);
  EXPECT_EQ(got["mail_from"], kMailbox);
  // The configured mailbox is both the sender and the only recipient. The writer's own address
  // appears in Reply-To and in the body, never in the envelope.
  EXPECT_EQ(got["rcpt_tos"], json::array({kMailbox}));
  EXPECT_EQ(got["login"][0], kUser);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(headers(got), (Headers{
                              {"From", "Velunda Plenko <feedback@example.com>"},
                              {"To", "Velunda Plenko <feedback@example.com>"},
                              {"Reply-To", "Ann Exämple <ann@example.org>"},
                              {"Subject", "Jingles"},
                              {"MIME-Version", "1.0"},
                              {"Content-Type", "text/plain; charset=\"utf-8\""},
                              {"Content-Transfer-Encoding", "base64"},
                          }));
  // The empty line after the E-mail line closes the list of fields. The two line breaks that
  // follow are the message's own, each turned from "\n" into "\r\n".
  EXPECT_EQ(got["body"],
            "Name: Ann Exämple\r\nCompany: Radio One\r\nE-mail: ann@example.org\r\n\r\n"
            "\r\n\r\nThe meters,\r\nthey jump.\r\n\r\n");
  std::string raw = got["raw"];
  // The raw text has the charset without quotes; the quoted form in the list above comes from the
  // reader that decoded the headers.
  EXPECT_NE(raw.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(raw.find("\r\nDate: "), std::string::npos);
  EXPECT_NE(raw.find("\r\nMessage-ID: <"), std::string::npos);
  // This is the start of the password, so the check also catches a part of it ending up in the
  // mail.
  EXPECT_EQ(raw.find("s3cret"), std::string::npos);
}

TEST_F(FeedbackMail, AMessageAloneHasNoReplyToAndAnEmptySubject) {
  ASSERT_TRUE(send_feedback({"", "", "", "", "Just this."}));
  json got = mail(1);
  std::string raw = got["raw"];
  EXPECT_EQ(raw.find("Reply-To"), std::string::npos);
  // A mail without a subject still carries the header, with nothing after the colon.
  EXPECT_NE(raw.find("\r\nSubject:\r\n"), std::string::npos);
  EXPECT_EQ(got["body"], "Just this.");
}

TEST_F(FeedbackMail, ALineBreakInAFieldCannotAddAHeaderOrRecipient) {
  // The breaks are in the name and the subject, which both end up in headers. If they were copied
  // as they are, the text after each break would start a header of its own.
  FeedbackPayload payload{"Eve\r\nBcc: eve@example.net", "", "eve@example.net",
                          "Hello\r\nBcc: victim@example.net\r\nX-Injected: yes", "Body"};
  ASSERT_TRUE(send_feedback(payload));
  json got = mail(1);
  EXPECT_EQ(got["rcpt_tos"], json::array({kMailbox}));
  for (const auto& [name, value] : headers(got)) {
    EXPECT_NE(name, "Bcc");
    EXPECT_NE(name, "X-Injected");
  }
  std::string raw = got["raw"];
  // The subject travels as base64 words, so the plain address could appear here only if it had
  // become a line of its own.
  EXPECT_EQ(raw.find("victim"), std::string::npos);
  using Header = std::pair<std::string, std::string>;
  auto all = headers(got);
  // The line breaks have become single spaces, which leaves the attempted headers as ordinary
  // words inside the subject.
  EXPECT_NE(std::find(all.begin(), all.end(),
                      Header{"Subject", "Hello Bcc: victim@example.net X-Injected: yes"}),
            all.end());
  // The name is quoted in the decoded header because it holds characters such as the colon, which
  // a bare display name may not contain.
  EXPECT_NE(std::find(all.begin(), all.end(),
                      Header{"Reply-To", "\"Eve Bcc: eve@example.net\" <eve@example.net>"}),
            all.end());
  EXPECT_EQ(raw.find("\nBcc"), std::string::npos);
  EXPECT_EQ(raw.find("\nX-Injected"), std::string::npos);

  // The same attempt in the reply address is refused outright.
  auto refused = send_feedback({"", "", "eve@example.net\r\nBcc: victim@example.net", "", "B"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Invalid e-mail address: 'eve@example.net\r\nBcc: victim@example.net'");
  // Still the one mail from the first half of the test, so the refused call delivered nothing.
  EXPECT_EQ(mails(), 1);
}

TEST_F(FeedbackMail, TheArrayFormSendsTheSameMail) {
  auto object = read_feedback_payload(json::parse(
      R"({"name":"Ann","company":"Radio","email":"ann@example.org","subject":"S","message":"M"})"));
  auto array = read_feedback_payload(json::parse(R"(["Ann","Radio","ann@example.org","S","M"])"));
  ASSERT_TRUE(send_feedback(*object));
  ASSERT_TRUE(send_feedback(*array));
  ASSERT_EQ(mails(), 2);
  // Comparing whole lists works because headers() drops the two headers that differ between any
  // two mails.
  EXPECT_EQ(headers(mail(1)), headers(mail(2)));
  EXPECT_EQ(mail(1)["body"], mail(2)["body"]);
}

// The address has no @ and is refused before the network is used. The error quotes it after
// trimming, without the blanks around it.
TEST_F(FeedbackMail, AnInvalidSenderAddressMakesNoConnection) {
  auto got = send_feedback({"Ann", "", "  ann.example.org ", "", "Hi"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Invalid e-mail address: 'ann.example.org'");
  EXPECT_FALSE(connected());
}

TEST_F(FeedbackMail, SettingsProblemsAreNamed) {
  // Each step below changes this file and expects the next call to notice, so send_feedback has to
  // read the settings anew each time and may not keep them. None of these problems may lead to a
  // connection, which the last line checks.
  fs::path file = home.config() / "feedback.json";
  fs::remove(file);
  auto missing = send_feedback({"", "", "", "", "Hi"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "feedback mail is not set up: " + file.string() + " does not exist");

  // A bad mailbox in the settings gives the same two error texts as mail::parse_address.
  write_settings("127.0.0.1", "not-an-address", kPassword);
  EXPECT_EQ(send_feedback({"", "", "", "", "Hi"}).error(), "Missing domain or user");
  write_settings("127.0.0.1", "a b@example.com", kPassword);
  EXPECT_EQ(send_feedback({"", "", "", "", "Hi"}).error(), "Invalid input");
  // The server must be a bare host name. A value with a path or query in it is refused, and the
  // error names both the file and the value.
  write_settings("127.0.0.1/evil?x", kMailbox, kPassword);
  EXPECT_EQ(send_feedback({"", "", "", "", "Hi"}).error(),
            file.string() + ": the mail server \"127.0.0.1/evil?x\" is not a host name");

  plenko_test::write_file(file, R"({"server":"127.0.0.1","mailbox":"a@b","user":"u"})");
  EXPECT_EQ(send_feedback({"", "", "", "", "Hi"}).error(),
            file.string() + ": missing field `password`");
  // The text ends inside the password string, so parsing fails there. JSON parsers often quote
  // what they last read, and that must not carry the password into an error the user sees.
  plenko_test::write_file(file, R"({"password":"hunter2)");
  auto broken = send_feedback({"", "", "", "", "Hi"});
  EXPECT_EQ(broken.error().find("hunter2"), std::string::npos) << broken.error();
  EXPECT_FALSE(connected());
}

// Codes in the 500s are final refusals in SMTP: 535 is a failed login and 550 a refused mailbox.
// Only the start of the error is compared, which leaves the wording after the code free.
TEST_F(FeedbackMail, ServerRefusalsAreReportedByKind) {
  write_settings("127.0.0.1", kMailbox, "wrong password");
  auto login = send_feedback({"", "", "", "", "Hi"});
  ASSERT_FALSE(login);
  EXPECT_TRUE(login.error().starts_with("permanent error (535)")) << login.error();

  write_settings("127.0.0.1", "reject@example.com", kPassword);
  auto recipient = send_feedback({"", "", "", "", "Hi"});
  ASSERT_FALSE(recipient);
  EXPECT_TRUE(recipient.error().starts_with("permanent error (550)")) << recipient.error();
  EXPECT_EQ(mails(), 0);
}

TEST_F(FeedbackMail, TheServerCertificateIsVerified) {
  TestCa other;
  // The first round runs with no test authority set, the second with one that did not sign this
  // server's certificate. Both must end in a TLS error and without a mail.
  for (std::optional<std::string> authority :
       {std::optional<std::string>(), std::optional<std::string>(other.ca_cert().string())}) {
    // Neither the system's authorities nor another test authority vouch for this server.
    ScopedEnv untrusted("PLENKO_TEST_CA_FILE", authority);
    auto got = send_feedback({"", "", "", "", "Hi"});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("tls error: ")) << got.error();
  }
  EXPECT_EQ(mails(), 0);
}

TEST_F(FeedbackMail, AnUnreachableServerIsAConnectionError) {
  // This overrides the fixture's port with one where nothing listens. The fixture's server keeps
  // running but is not the one addressed.
  ScopedEnv closed("PLENKO_TEST_SMTP_PORT", std::to_string(plenko_test::closed_port()));
  auto got = send_feedback({"", "", "", "", "Hi"});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Connection error: ")) << got.error();
}

}  // namespace
}  // namespace velunda_plenko_lib
