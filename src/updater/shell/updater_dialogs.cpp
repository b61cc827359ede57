/*
 * Shows GTK message dialogs and reports the answers through futures. A public call makes a
 * promise, posts the building of the dialog to the main loop and returns the future at once; the
 * dialog's response then fulfils the promise on the main loop. When the post is refused, the call
 * fulfils the promise itself, so the waiting thread is still released.
 */
#include "updater/shell/updater_dialogs.hpp"

#include <gtk/gtk.h>

#include <string>

namespace norv::shell {

namespace {

using updater::DialogAnswer;

// GTK's own response ids are negative, so these positive ones cannot collide with Esc or the close
// button.
enum Response { update_now = 1, next_launch = 2, later = 3 };

// Lives as long as the signal connection. An empty answer marks that the response has been
// delivered.
struct Pending {
  std::function<void(int response)> answer;
};

void show(const std::string& title, const std::string& text, bool three_buttons, std::function<void(int)> answer) {
  // The text goes in as an argument of "%s", so a percent sign in it stays literal.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             three_buttons ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  if (three_buttons) {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Update now", update_now, "On next launch", next_launch, "Later", later,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), update_now);
  }
  // Owned by the connection: the destroy notifier below deletes it when the dialog goes.
  auto* pending = new Pending{std::move(answer)};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        // Emptied before the call, because gtk_widget_destroy runs the notifier below, which would
        // otherwise answer a second time; a promise throws when it is set twice.
        if (p->answer) std::exchange(p->answer, nullptr)(response);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      pending, +[](gpointer data, GClosure*) {
        // Destroyed without an answer (the loop ended): closed.
        auto* p = static_cast<Pending*>(data);
        if (p->answer) p->answer(GTK_RESPONSE_DELETE_EVENT);
        delete p;
      },
      GConnectFlags(0));
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

class GtkUpdaterDialogs final : public updater::Dialogs {
 public:
  explicit GtkUpdaterDialogs(std::function<bool(std::function<void()>)> post) : post_(std::move(post)) {}

  std::future<void> show_info(std::string title, std::string message) override {
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    bool posted = post_([title = std::move(title), message = std::move(message), done] {
      show(title, message, false, [done](int) { done->set_value(); });
    });
    if (!posted) done->set_value();
    return future;
  }

  std::future<DialogAnswer> show_update_prompt(std::string text) override {
    auto done = std::make_shared<std::promise<DialogAnswer>>();
    auto future = done->get_future();
    bool posted = post_([text = std::move(text), done] {
      show("Update available", text, true, [done](int response) {
        // The dialog labels its own buttons and answers with their texts;
        // Esc and the close button answer Cancel, which means "Later".
        if (response == update_now) done->set_value({DialogAnswer::Button::label, "Update now"});
        else if (response == next_launch) done->set_value({DialogAnswer::Button::label, "On next launch"});
        else if (response == later) done->set_value({DialogAnswer::Button::label, "Later"});
        else done->set_value({DialogAnswer::Button::cancel, ""});
      });
    });
    if (!posted) done->set_value({DialogAnswer::Button::cancel, ""});
    return future;
  }

 private:
  std::function<bool(std::function<void()>)> post_;
};

}  // namespace

std::shared_ptr<updater::Dialogs> make_gtk_updater_dialogs(std::function<bool(std::function<void()>)> post) {
  return std::make_shared<GtkUpdaterDialogs>(std::move(post));
}

}  // namespace norv::shell
