/*
 * Builds the widget that stands in for a lost page and runs its count-down to the next try.
 * start() picks the texts by language, sets a deadline on the monotonic clock and starts a timer;
 * tick() redraws the remaining time until the deadline has passed and then calls the retry
 * callback. A press of the button stops the timer and calls the same callback early. All of it
 * belongs on the GTK main loop, and a timer_ other than 0 means that a count is under way.
 */
#include "page_lost_notice.hpp"

#include <gtk/gtk.h>

#include <array>
#include <utility>

namespace velunda_plenko_lib {
namespace {

// The board is named as the page names it in each language.
constexpr std::array<std::pair<std::string_view, PageLostTexts>, 7> kTexts{{
    {"en",
     {"The board has stopped", "Playout goes on: carts on air keep playing.",
      "Load the board again", "Trying again in {seconds} s"}},
    {"de",
     {"Die Cartwand wurde angehalten",
      "Die Wiedergabe läuft weiter: Carts auf Sendung spielen weiter.", "Cartwand neu laden",
      "Neuer Versuch in {seconds} s"}},
    {"es",
     {"La botonera se ha detenido", "La emisión continúa: los carts en el aire siguen sonando.",
      "Volver a cargar la botonera", "Nuevo intento en {seconds} s"}},
    {"fr",
     {"Le mur de carts s’est arrêté",
      "La diffusion continue : les carts à l’antenne continuent de jouer.",
      "Recharger le mur de carts", "Nouvel essai dans {seconds} s"}},
    {"it",
     {"Il pannello si è fermato", "La riproduzione continua: i cart in onda continuano a suonare.",
      "Ricarica il pannello", "Nuovo tentativo tra {seconds} s"}},
    {"nl",
     {"De cartwall is gestopt", "De uitzending gaat door: carts in de lucht blijven spelen.",
      "Cartwall opnieuw laden", "Nieuwe poging over {seconds} s"}},
    {"pt",
     {"O painel parou", "A emissão continua: os carts no ar continuam a tocar.",
      "Carregar o painel novamente", "Nova tentativa dentro de {seconds} s"}},
}};

// Has to match the mark in the retry_in texts above; a text without it is shown with no number.
constexpr std::string_view kSecondsPlaceholder = "{seconds}";

// The box owns the label, so the returned pointer is good only as long as the box lives. `scale`
// is a factor on the normal font size.
GtkLabel* add_label(GtkWidget* box, double scale, bool bold) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_scale_new(scale));
  if (bold) pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  pango_attr_list_unref(attributes);
  gtk_container_add(GTK_CONTAINER(box), label);
  return GTK_LABEL(label);
}

// GTK reads up to a zero byte, which a string_view does not promise, hence the copy.
void set_text(GtkLabel* label, std::string_view text) {
  gtk_label_set_text(label, std::string(text).c_str());
}

}  // namespace

// Compares the whole id: "de" finds German, while "de-AT" falls through to the first entry, which
// therefore has to stay the English one.
const PageLostTexts& page_lost_texts(std::string_view language) {
  for (const auto& [id, texts] : kTexts) {
    if (id == language) return texts;
  }
  return kTexts.front().second;
}

std::string retry_in_text(const PageLostTexts& texts, long long seconds) {
  std::string out(texts.retry_in);
  if (auto at = out.find(kSecondsPlaceholder); at != std::string::npos) {
    out.replace(at, kSecondsPlaceholder.size(), std::to_string(seconds));
  }
  return out;
}

PageLostNotice::PageLostNotice(Retry retry) : retry_(std::move(retry)) {
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  // Sinks the floating reference, so the notice owns the box itself and does not depend on the
  // container it is placed in.
  g_object_ref_sink(box_);
  gtk_widget_set_halign(box_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box_, GTK_ALIGN_CENTER);
  title_ = add_label(box_, 1.8, true);
  body_ = add_label(box_, 1.2, false);
  button_ = gtk_button_new();
  gtk_widget_set_halign(button_, GTK_ALIGN_CENTER);
  gtk_style_context_add_class(gtk_widget_get_style_context(button_), "suggested-action");
  g_signal_connect(button_, "clicked", G_CALLBACK(&PageLostNotice::clicked), this);
  gtk_container_add(GTK_CONTAINER(box_), button_);
  countdown_ = add_label(box_, 1.0, false);
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(countdown_)), "dim-label");
  gtk_widget_show_all(box_);
}

PageLostNotice::~PageLostNotice() {
  // The timer and the click handler both hold this object's address. They go first, since the box
  // may live on in the window.
  stop();
  g_signal_handlers_disconnect_by_data(button_, this);
  g_object_unref(box_);
}

void PageLostNotice::start(std::string_view language, std::chrono::seconds pause) {
  // A start during a running count replaces it; otherwise the old timer would go on with its id
  // lost.
  stop();
  texts_ = &page_lost_texts(language);
  set_text(title_, texts_->title);
  set_text(body_, texts_->body);
  gtk_button_set_label(GTK_BUTTON(button_), std::string(texts_->reload).c_str());
  deadline_us_ =
      g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(pause).count();
  show_remaining();
  // Looked at four times a second, so the count on screen never skips a number.
  timer_ = g_timeout_add(250, &PageLostNotice::tick, this);
  gtk_widget_grab_focus(button_);
}

void PageLostNotice::stop() {
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
}

void PageLostNotice::show_remaining() {
  const long long left_us = deadline_us_ - g_get_monotonic_time();
  // Rounds up, so 0 appears only at the deadline: 9,250,000 µs left shows 10, and 1 µs left still
  // shows 1.
  const long long seconds = left_us <= 0 ? 0 : (left_us + 999'999) / 1'000'000;
  set_text(countdown_, retry_in_text(*texts_, seconds));
}

int PageLostNotice::tick(void* self) {
  auto* notice = static_cast<PageLostNotice*>(self);
  if (g_get_monotonic_time() < notice->deadline_us_) {
    notice->show_remaining();
    return G_SOURCE_CONTINUE;
  }
  // Cleared before the callback: the return value removes this source, so a stop() or start() made
  // from the callback must not remove it as well.
  notice->timer_ = 0;
  notice->retry_();
  return G_SOURCE_REMOVE;
}

void PageLostNotice::clicked(GtkWidget*, void* self) {
  auto* notice = static_cast<PageLostNotice*>(self);
  // Ends the count first, or the timer would call the retry a second time.
  notice->stop();
  notice->retry_();
}

}  // namespace velunda_plenko_lib
