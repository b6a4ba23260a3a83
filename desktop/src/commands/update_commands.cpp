// The version, update and feedback mail commands.
#include "command_handlers.hpp"
#include "feedback.hpp"
#include "version.hpp"

namespace velunda_plenko_lib::handlers {

// Infallible: the page shows it in the bottom bar and the About dialog.
void app_version(const Args&, const CommandServices&, const Reply& reply) {
  reply.ok(Json(std::string(version::kAppVersion)));
}

void check_update(const Args&, const CommandServices&, const Reply& reply) {
  auto status = update::check_update();
  if (!status) return reply.fail(status.error());
  reply.ok(update::to_json(*status));
}

void run_update(const Args& a, const CommandServices& s, const Reply& reply) {
  if (auto installed = update::install_update(a.text("url"), a.text("sha256"), s.open_installer);
      !installed) {
    return reply.fail(installed.error());
  }
  // The installer is open: the program ends as on a close request, so the page rarely sees
  // this answer.
  if (s.end_application) s.end_application();
  reply.ok_null();
}

void send_feedback(const Args& a, const CommandServices&, const Reply& reply) {
  if (auto sent = velunda_plenko_lib::send_feedback(a.get<FeedbackPayload>("payload")); !sent) {
    return reply.fail(sent.error());
  }
  reply.ok_null();
}

}  // namespace velunda_plenko_lib::handlers
