#pragma once
// What the window shows in place of a page it has given up: that the board stopped, that
// playout goes on, a button that loads the board again, and when it is tried again by itself.
// Drawn by the toolkit, not by the web view, whose page is the one that is gone.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkLabel GtkLabel;

namespace velunda_plenko_lib {

struct PageLostTexts {
  std::string_view title;
  std::string_view body;
  std::string_view reload;
  std::string_view retry_in;  // holds "{seconds}"
};

// The texts in one of the page's languages ("en", "de", ...); English for any other.
const PageLostTexts& page_lost_texts(std::string_view language);

// The count-down line with `seconds` filled in.
std::string retry_in_text(const PageLostTexts& texts, long long seconds);

class PageLostNotice {
 public:
  using Retry = std::function<void()>;

  // `retry` runs on the main loop when the button is pressed or the pause has run out.
  explicit PageLostNotice(Retry retry);
  PageLostNotice(const PageLostNotice&) = delete;
  PageLostNotice& operator=(const PageLostNotice&) = delete;
  ~PageLostNotice();

  // The notice's widget, to be placed in the window; the notice keeps a reference to it.
  GtkWidget* widget() const { return box_; }

  // Fills the texts in `language`, gives the button the focus and counts `pause` down.
  void start(std::string_view language, std::chrono::seconds pause);
  // Ends the count without a retry.
  void stop();

 private:
  static int tick(void* self);
  static void clicked(GtkWidget*, void* self);
  void show_remaining();

  Retry retry_;
  GtkWidget* box_ = nullptr;
  GtkLabel* title_ = nullptr;
  GtkLabel* body_ = nullptr;
  GtkWidget* button_ = nullptr;
  GtkLabel* countdown_ = nullptr;
  const PageLostTexts* texts_ = nullptr;
  long long deadline_us_ = 0;  // on the monotonic clock
  unsigned timer_ = 0;
};

}  // namespace velunda_plenko_lib
