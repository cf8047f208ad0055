/*
 * Gives a paste what it needs on X11, by two separate routes. Clipboard calls go through on_main,
 * which runs them on the toolkit's main thread and waits for a promise to be answered. A text on
 * offer lives in a heap Offer that GTK holds by raw pointer: give_offer serves it on request and
 * drop_offer frees it when the selection moves on. Key state and the synthesized keystroke use an
 * X connection of their own, under a mutex, on the calling thread.
 */
#include "platform/paste_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
// Xlib names a type of its own Status; this file means the program's.
#undef Status

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "base/runtime.h"

namespace vesko::platform {
namespace {

using namespace std::chrono_literals;

// How long a clipboard call waits for the main loop and the clipboard's owner to answer.
constexpr auto kClipboardWait = 3s;

// Runs `fn` on the main thread (here when this is it) and waits for its outcome.
template <class T>
Result<T> on_main(std::function<void(std::shared_ptr<std::promise<T>>)> fn) {
  // Shared, because std::function needs a copyable capture and a promise isn't one; an answer that
  // comes after the wait has ended also still finds its promise.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post_to_main([fn = std::move(fn), promise] { fn(promise); });
  // Running out of time ends only the wait: work already posted isn't called back and may still
  // take effect.
  if (future.wait_for(kClipboardWait) != std::future_status::ready) {
    return err("the clipboard didn't answer in time");
  }
  return future.get();
}

constexpr const char* kSecretTarget = "x-kde-passwordManagerHint";

struct Offer {
  std::string text;
  bool secret;
};

// The clipboard's text while this program holds it; on the main thread only.
Offer* held_clipboard = nullptr;

// Texts handed to other applications on either selection; read from any thread.
std::atomic<std::uint64_t> texts_given{0};

GdkAtom selection_atom(Selection which) {
  return which == Selection::primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD;
}

// GTK calls this when the content is asked for. The info number is the one set_on_main gave the
// target: 0 for the text formats, 1 for the hint, which is answered with the six bytes of "secret"
// and doesn't count as a text given.
void give_offer(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
  const auto* offer = static_cast<const Offer*>(owner);
  if (info == 1) {
    static constexpr char kSecret[] = "secret";
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(kSecret), sizeof kSecret - 1);
    return;
  }
  gtk_selection_data_set_text(data, offer->text.data(), static_cast<gint>(offer->text.size()));
  texts_given.fetch_add(1);
}

void drop_offer(GtkClipboard*, gpointer owner) {
  // Offers on the primary selection end here too, and they must not blank the record of the
  // clipboard's.
  if (owner == held_clipboard) held_clipboard = nullptr;
  delete static_cast<Offer*>(owner);
}

// The clipboard's text is handed to the manager by hand_over_clipboard, as text only.
void mark_storable(GtkClipboard* clipboard) {
  // Only the text formats are listed, so the hint target isn't among what the manager is asked to
  // store.
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  gtk_clipboard_set_can_store(clipboard, targets, count);
  gtk_target_table_free(targets, count);
}

bool set_on_main(std::string text, Offered offered, Selection which) {
  // A given_back text carries the hint just as a passing one does; only for_user goes without.
  const bool secret = offered != Offered::for_user;
  GtkClipboard* clipboard = gtk_clipboard_get(selection_atom(which));
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  if (secret) gtk_target_list_add(list, gdk_atom_intern_static_string(kSecretTarget), 0, 1);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* offer = new Offer{std::move(text), secret};
  const bool taken = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count),
                                                 give_offer, drop_offer, offer);
  gtk_target_table_free(targets, count);
  if (!taken) {
    // When GTK refuses the offer it doesn't call drop_offer, so the offer is freed here.
    delete offer;
    return false;
  }
  if (which == Selection::clipboard) {
    held_clipboard = offer;
    // The toolkit hands over the clipboard only (not the primary selection).
    if (offered != Offered::passing) mark_storable(clipboard);
  }
  return true;
}

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

class X11Paste final : public PasteDesktop {
 public:
  X11Paste(Display* display, std::unique_ptr<FrontAppProbe> front, bool has_xtest)
      : display_(display), front_(std::move(front)), has_xtest_(has_xtest) {
    for (KeySym sym : {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R,
                       XK_Super_L, XK_Super_R, XK_Meta_L, XK_Meta_R}) {
      // XKeysymToKeycode gives 0 for a key the keyboard lacks; those are left out, so
      // modifiers_down tests real keycodes only.
      if (KeyCode code = XKeysymToKeycode(display, sym)) modifier_codes_.push_back(code);
    }
  }

  Result<std::optional<std::string>> clipboard_text(Selection which) override {
    using Text = std::optional<std::string>;
    return on_main<Text>([which](std::shared_ptr<std::promise<Text>> promise) {
      // GTK's callback carries a single pointer, so the shared promise is boxed on the heap; the
      // callback takes the box back and frees it after setting the value. The request itself
      // doesn't wait, and the answer may come from a later turn of the main loop.
      auto* owned = new std::shared_ptr<std::promise<Text>>(std::move(promise));
      gtk_clipboard_request_text(
          gtk_clipboard_get(selection_atom(which)),
          [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<std::shared_ptr<std::promise<Text>>> p(
                static_cast<std::shared_ptr<std::promise<Text>>*>(data));
            (*p)->set_value(text ? Text(text) : Text());
          },
          owned);
    });
  }

  Status set_clipboard_text(std::string text, Offered offered, Selection which) override {
    auto taken = on_main<bool>([text = std::move(text), offered,
                                which](std::shared_ptr<std::promise<bool>> promise) mutable {
      promise->set_value(set_on_main(std::move(text), offered, which));
    });
    if (!taken) return err(taken.error());
    if (!*taken) return err("the clipboard refused the text");
    return {};
  }

  Status keep_clipboard_text(std::string text) override {
    auto kept =
        on_main<bool>([text = std::move(text)](std::shared_ptr<std::promise<bool>> promise) {
          // The text must match as well, since a newer offer of this program may have replaced the
          // one the caller means. A mismatch changes nothing and still counts as success.
          if (held_clipboard && held_clipboard->text == text) {
            mark_storable(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
          }
          promise->set_value(true);
        });
    if (!kept) return err(kept.error());
    return {};
  }

  Status hand_over_clipboard() override {
    auto handed = on_main<bool>([](std::shared_ptr<std::promise<bool>> promise) {
      // Without a manager, or with nothing to be kept, this returns at once; else it runs the
      // main loop until the manager has answered.
      gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
      promise->set_value(true);
    });
    if (!handed) return err(handed.error());
    return {};
  }

  Result<bool> clipboard_empty(Selection which) override {
    return on_main<bool>([which](std::shared_ptr<std::promise<bool>> promise) {
      auto* owned = new std::shared_ptr<std::promise<bool>>(std::move(promise));
      gtk_clipboard_request_targets(
          gtk_clipboard_get(selection_atom(which)),
          [](GtkClipboard*, GdkAtom*, gint count, gpointer data) {
            // GTK reports a count below zero when it gets no list of formats, as with a selection
            // nobody owns.
            std::unique_ptr<std::shared_ptr<std::promise<bool>>> p(
                static_cast<std::shared_ptr<std::promise<bool>>*>(data));
            (*p)->set_value(count <= 0);
          },
          owned);
    });
  }

  Status clear_clipboard(Selection which) override {
    auto cleared = on_main<bool>([which](std::shared_ptr<std::promise<bool>> promise) {
      GtkClipboard* clipboard = gtk_clipboard_get(selection_atom(which));
      // The toolkit lets go only of a selection this program holds; another owner's stays.
      gtk_clipboard_clear(clipboard);
      promise->set_value(true);
    });
    if (!cleared) return err(cleared.error());
    return {};
  }

  bool modifiers_down() override {
    char keys[32] = {};
    {
      std::lock_guard lock(mutex_);
      XQueryKeymap(display_.get(), keys);
    }
    // The key map has one bit per keycode, eight to a byte: keycode 50 is bit 2 of byte 6.
    for (KeyCode code : modifier_codes_) {
      if (keys[code / 8] & (1 << (code % 8))) return true;
    }
    return false;
  }

  // Ctrl+Shift+V goes out as Control down, Shift down, V down, V up, Shift up, Control up. Should
  // the Shift press fail, pressed stays 1, the V is skipped and only Control is let go.
  Status send_paste_keys(PasteKeys keys) override {
    if (!has_xtest_) return err("the X server has no XTest extension");
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    // The modifiers go down in order and up in reverse; the key between them.
    std::vector<KeySym> held;
    KeySym key_sym = XK_v;
    switch (keys) {
      case PasteKeys::ctrl_v:
        held = {XK_Control_L};
        break;
      case PasteKeys::ctrl_shift_v:
        held = {XK_Control_L, XK_Shift_L};
        break;
      case PasteKeys::shift_insert:
        held = {XK_Shift_L};
        key_sym = XK_Insert;
        break;
    }
    std::vector<KeyCode> modifiers;
    for (KeySym sym : held) modifiers.push_back(XKeysymToKeycode(d, sym));
    const KeyCode key_code = XKeysymToKeycode(d, key_sym);
    // Checked before anything is sent, so a missing key leaves no modifier pressed.
    if (!key_code || std::find(modifiers.begin(), modifiers.end(), 0) != modifiers.end()) {
      return err("the keyboard has no key for the paste keystroke");
    }
    auto key = [&](KeyCode code, bool down) {
      return XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime) != 0;
    };
    std::size_t pressed = 0;
    while (pressed < modifiers.size() && key(modifiers[pressed], true)) ++pressed;
    bool sent = pressed == modifiers.size();
    if (sent) {
      sent = key(key_code, true);
      // The release stands first in the expression, so it is sent even when the press failed.
      sent = key(key_code, false) && sent;
    }
    // Let go of every modifier that went down whatever happened, so no key stays held.
    bool released = true;
    while (pressed > 0) released = key(modifiers[--pressed], false) && released;
    // Waits until the server has processed the events; without it they could still sit in Xlib's
    // buffer when the call returns.
    XSync(d, False);
    if (!released || !sent) return err("the paste keystroke couldn't be sent");
    return {};
  }

  std::uint64_t texts_taken() override { return texts_given.load(); }

  std::optional<FrontApp> front_app() override { return front_->front_app(); }

 private:
  std::mutex mutex_;  // one request at a time on the connection
  std::unique_ptr<Display, DisplayCloser> display_;
  std::unique_ptr<FrontAppProbe> front_;
  bool has_xtest_;
  std::vector<KeyCode> modifier_codes_;
};

}  // namespace

Result<std::unique_ptr<PasteDesktop>> open_x11_paste() {
  // Done before the display is opened, so this early return has no connection to close.
  auto front = open_x11_front_app();
  if (!front) return err(front.error());
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const char* name = XDisplayName(nullptr);
    return err(fmt::format("Couldn't connect to the X display \"{}\".", name ? name : ""));
  }
  int event_base, error_base, major, minor;
  // A missing XTest isn't an error yet: the clipboard works without it, and only send_paste_keys
  // refuses.
  const bool has_xtest = XTestQueryExtension(display, &event_base, &error_base, &major, &minor);
  return std::unique_ptr<PasteDesktop>(
      std::make_unique<X11Paste>(display, std::move(*front), has_xtest));
}

}  // namespace vesko::platform
