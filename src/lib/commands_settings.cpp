#include "lib/commands_settings.h"

#include <array>
#include <memory>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "lib/commands_library.h"
#include "lib/ending.h"
#include "mcp/client_setup.h"
#include "records/events.h"
#include "shell/windows.h"

namespace vesko::lib {

namespace {

constexpr std::string_view kLog = "vesko_lib::commands";
constexpr std::size_t kVocabularyLimit = 20000;

// The first `limit` characters (code points) of `text`.
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < limit && at < text.size(); ++n)
    at += decode_one(text.substr(at)).length;
  return std::string(text.substr(0, at));
}

constexpr const char* kLanguageNeedsAccurateText =
    "That language needs the Accurate model; Fast understands English only. Choose Accurate, "
    "or English, and save again.";

std::optional<std::string> form_language(const std::optional<std::string>& language) {
  if (!language) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*language);
  // The form arrives as JSON, so it is valid UTF-8; the fallback only guards the type.
  std::string lower = to_lower_full(trimmed).value_or(std::string(trimmed));
  if (lower.empty()) return std::nullopt;
  return lower;
}

template <class E, std::size_t N>
std::optional<E> exact_name(std::string_view text, const std::array<E, N>& values) {
  for (E e : values)
    if (to_string(e) == text) return e;
  return std::nullopt;
}

void refresh_tray_status(App& app) {
  app.tray->set_tray_status(app.core->read_status());
}

// Registers `before` again in place of `now`; a failure is only logged, since the save's own
// error is what the page reports.
Task<void> restore_hotkeys(SettingsTarget& target, HotkeyTexts before, HotkeyTexts now) {
  auto job = target.reregister_hotkeys(std::move(before), std::move(now));
  std::optional<Status> answer = co_await std::move(job);
  if (!answer)
    log::error(kLog, "restoring the saved hotkeys: {}", kHotkeysFailedText);
  else if (!*answer)
    log::error(kLog, "restoring the saved hotkeys: {}", answer->error());
}

Task<void> save_settings(App& app, SettingsTarget& target, Call call, Reply reply) {
  auto form = call.args.get<SettingsForm>("form");
  if (!form) {
    reply.fail(form.error());
    co_return;
  }
  // The Fast model understands English only: another language with it would be saved and
  // then transcribed as English. Auto-detect (no language) finds English with it.
  if (const auto language = form_language(form->language);
      language && *language != "en" && !language->starts_with("en-") && !form->accurate) {
    reply.fail(kLanguageNeedsAccurateText);
    co_return;
  }
  const Settings old = app.core->clone_settings();
  HotkeyTexts before{old.hotkey, old.notes_hotkey, old.bookmark_hotkey};
  HotkeyTexts next{form->hotkey, form->notesHotkey.value_or(old.notes_hotkey),
                   form->bookmarkHotkey.value_or(old.bookmark_hotkey)};
  if (next != before) {
    auto job = target.reregister_hotkeys(next, before);
    std::optional<Status> answer = co_await std::move(job);
    if (!answer) {
      reply.fail(kHotkeysFailedText);
      co_return;
    }
    if (!*answer) {
      reply.fail(answer->error());
      co_return;
    }
  }

  if (auto saved = apply_settings_form(*app.core, *form, next); !saved) {
    // The new hotkeys are registered already; a save that fails must leave the keys the
    // settings (and the page) still name, or a key the user never kept would keep working.
    if (next != before) co_await restore_hotkeys(target, before, next);
    reply.fail(saved.error());
    co_return;
  }

  // The form's autostart is applied every time: the entry is rewritten for the executable of
  // this moment even when the flag didn't change.
  Status changed = form->autostart ? app.login_item->enable() : app.login_item->disable();
  if (!changed) log::warn(kLog, "autostart: {}", changed.error());

  refresh_tray_status(app);
  app.emitter->emit(events::settings_changed);
  reply.ok(settings_view(app));
}

Task<void> pause_hotkey(SettingsTarget& target, Call call, Reply reply) {
  auto paused = call.args.get<bool>("paused");
  if (!paused) {
    reply.fail(paused.error());
    co_return;
  }
  auto job = target.pause_hotkeys(*paused);
  std::optional<Status> answer = co_await std::move(job);
  if (!answer)
    reply.fail(kHotkeysFailedText);
  else
    reply.send(*answer);
}

// The recording of a failed dictation (the newest without an id), sent again; the reply is its
// text.
Task<void> resend_dictation(App& app, Call call, Reply reply) {
  auto id = call.args.get_optional<std::string>("id");
  if (!id) {
    reply.fail(id.error());
    co_return;
  }
  // Sent from the captions card, the user is still in the application they dictated into.
  const auto from =
      call.window == "overlay" ? Dictation::ResendFrom::card : Dictation::ResendFrom::window;
  Result<std::string> sent = co_await app.dictation->resend_failed(std::move(*id), from);
  if (!sent) {
    reply.fail(sent.error());
  } else {
    reply.ok(*sent);
  }
}

// The page reads the list again by itself while it can't be read.
constexpr FailedRead kFailedUnsent{"the dictations that weren't sent", "Their recordings are",
                                   "the list comes back by itself"};

Task<void> failed_dictations(App& app, Call, Reply reply) {
  auto listed = co_await app.dictation->failed_list();
  if (listed) co_return reply.ok(*listed);
  auto folder = app.dictation->failed_folder();
  if (!folder) co_return reply.fail(listed.error());
  reply.fail(folder_read_failure_sentence(listed.error(), *folder, kFailedUnsent));
}

Task<void> discard_dictation(App& app, Call call, Reply reply) {
  auto id = call.args.get<std::string>("id");
  if (!id) {
    reply.fail(id.error());
    co_return;
  }
  Status discarded = co_await app.dictation->discard_failed(std::move(*id));
  reply.send(discarded);
}

}  // namespace

StateView settings_view(App& app) {
  const Settings settings = app.core->clone_settings();
  const bool signed_in = app.core->clone_token().has_value();
  auto enabled = app.login_item->is_enabled();
  const bool autostart = enabled && *enabled;
  const DictationStatus status = app.core->read_status();
  return make_state_view(settings, signed_in, autostart, status, app.core->last_error());
}

void apply_appearance_to_windows(Appearance appearance) {
  switch (appearance) {
    case Appearance::light:
      return platform::set_dark_preference(false);
    case Appearance::dark:
      return platform::set_dark_preference(true);
    case Appearance::system:
      return platform::set_dark_preference(std::nullopt);
  }
}

void emit_appearance_changed(App& app, const std::function<void(Appearance)>& apply) {
  const Settings settings = app.core->clone_settings();
  if (apply)
    apply(settings.appearance);
  else
    apply_appearance_to_windows(settings.appearance);
  app.emitter->emit(events::appearance_changed,
                    AppearanceView{settings.theme, settings.appearance});
  app.tray->set_tray_status(app.core->read_status());
  app.tray->refresh_tray_notes_items();
}

Status apply_settings_form(Core& core, const SettingsForm& form, const HotkeyTexts& hotkeys) {
  const std::string vocabulary =
      first_characters(trim_white_space(form.vocabulary), kVocabularyLimit);
  const std::optional<std::string> language = form_language(form.language);
  return core.update_settings([&](Settings& s) {
    s.hotkey = hotkeys.dictation;
    s.notes_hotkey = hotkeys.notes;
    s.bookmark_hotkey = hotkeys.bookmark;
    s.beeps = form.beeps;
    s.live_captions = form.liveCaptions;
    s.keep_recordings = form.keepRecordings;
    s.vocabulary = vocabulary;
    s.cleanup = form.cleanup;
    s.accurate = form.accurate;
    s.language = language;
    s.history = form.history;
  });
}

void register_settings_commands(Dispatcher& dispatcher, App& app, SettingsTarget& target) {
  // The commands that read or write settings.json or the login item's file run off the
  // event-loop thread, in the pages' order (the settings file is synced on every change).
  dispatcher.in_order("get_state",
                      [&app](const Call&, Reply& reply) { reply.ok(settings_view(app)); });

  dispatcher.in_order("set_setup_done", [&app](const Call& call, Reply& reply) {
    auto done = call.args.get<bool>("done");
    if (!done) return reply.fail(done.error());
    if (auto saved = app.core->mark_setup_done(*done); !saved) return reply.fail(saved.error());
    reply.ok(settings_view(app));
  });

  dispatcher.in_order("set_appearance", [&app, &target](const Call& call, Reply& reply) {
    auto theme_text = call.args.get<std::string>("theme");
    if (!theme_text) return reply.fail(theme_text.error());
    auto appearance_text = call.args.get<std::string>("appearance");
    if (!appearance_text) return reply.fail(appearance_text.error());
    const auto theme =
        exact_name(*theme_text, std::array{Theme::ink, Theme::pop, Theme::signal, Theme::counsel});
    if (!theme) return reply.fail("Unknown theme: " + *theme_text);
    const auto appearance = exact_name(
        *appearance_text, std::array{Appearance::light, Appearance::dark, Appearance::system});
    if (!appearance) return reply.fail("Unknown appearance: " + *appearance_text);
    if (auto saved = app.core->set_appearance_theme(*theme, *appearance); !saved)
      return reply.fail(saved.error());
    // The windows and the tray are the event loop's; the answer follows the change there.
    post_to_main([&app, &target] {
      emit_appearance_changed(app, [&target](Appearance a) { target.apply_appearance(a); });
    });
    reply.null();
  });

  dispatcher.on_main_thread("get_appearance", [&app](const Call&, Reply& reply) {
    const Settings settings = app.core->clone_settings();
    reply.ok(AppearanceView{settings.theme, settings.appearance});
  });

  dispatcher.on_main_thread("permissions",
                            [](const Call&, Reply& reply) { reply.ok(Permissions{}); });

  dispatcher.on_main_thread("request_permission", [](const Call& call, Reply& reply) {
    auto kind = call.args.get<std::string>("kind");
    if (!kind) return reply.fail(kind.error());
    // Every permission is granted here; there is nothing to ask the system for.
    if (*kind == "paste" || *kind == "microphone" || *kind == "screen_recording")
      return reply.null();
    reply.fail("unknown permission " + json::write(*kind));
  });

  dispatcher.on_main_thread("mcp_info", [&app](const Call&, Reply& reply) {
    reply.ok(mcp::mcp_client_setup(app.core->clone_settings().mcp_enabled, mcp::executable_path()));
  });

  // The tools server reads the switch from settings.json at each call: nothing else to tell.
  dispatcher.in_order("mcp_set_enabled", [&app](const Call& call, Reply& reply) {
    auto enabled = call.args.get<bool>("enabled");
    if (!enabled) return reply.fail(enabled.error());
    if (auto saved = app.core->set_mcp_enabled(*enabled); !saved) return reply.fail(saved.error());
    reply.null();
  });

  dispatcher.on_main_thread("show_main", [&app](const Call&, Reply& reply) {
    shell::show_main_window(app.windows);
    reply.null();
  });

  // Without a tray host the window is where Vesko shows it still runs, and where it is quit.
  dispatcher.on_main_thread("tray_shown",
                            [&app](const Call&, Reply& reply) { reply.ok(app.tray->shown()); });

  dispatcher.on_main_thread("quit_app", [&app](const Call&, Reply& reply) {
    reply.null();
    end_program(app, "quit from the window");
  });

  dispatcher.on_main_thread("ui_active", [&target](const Call&, Reply& reply) {
    target.note_ui_activity();
    reply.null();
  });

  dispatcher.as_task("save_settings", [&app, &target](Call call, Reply reply) {
    return save_settings(app, target, std::move(call), std::move(reply));
  });

  dispatcher.as_task("pause_hotkey", [&target](Call call, Reply reply) {
    return pause_hotkey(target, std::move(call), std::move(reply));
  });

  dispatcher.as_task("dictation_resend", [&app](Call call, Reply reply) {
    return resend_dictation(app, std::move(call), std::move(reply));
  });
  dispatcher.as_task("dictation_failed_list", [&app](Call call, Reply reply) {
    return failed_dictations(app, std::move(call), std::move(reply));
  });
  dispatcher.as_task("dictation_discard", [&app](Call call, Reply reply) {
    return discard_dictation(app, std::move(call), std::move(reply));
  });

  // The captions card's "Send again", where its page drew it; nothing (no width) lets every
  // click through again.
  dispatcher.on_main_thread("overlay_clickable", [&app](const Call& call, Reply& reply) {
    if (call.window != "overlay")
      return reply.fail("Only the captions card takes clicks this way.");
    std::array<std::optional<std::int64_t>, 4> box;
    const std::array<std::string_view, 4> keys{"x", "y", "width", "height"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
      auto value = call.args.get_optional<std::int64_t>(keys[i]);
      if (!value) return reply.fail(value.error());
      box[i] = *value;
    }
    std::optional<platform::WindowArea> area;
    // The card is far smaller than a screen: anything else is no place on it.
    constexpr std::int64_t kMost = 1 << 15;
    const auto fits = [&](std::size_t i, std::int64_t least) {
      return box[i] && *box[i] >= least && *box[i] <= kMost;
    };
    if (fits(0, 0) && fits(1, 0) && fits(2, 1) && fits(3, 1)) {
      area = platform::WindowArea{static_cast<int>(*box[0]), static_cast<int>(*box[1]),
                                  static_cast<int>(*box[2]), static_cast<int>(*box[3])};
    } else if (box[2]) {
      return reply.fail("That isn't a place on the captions card.");
    }
    app.overlay->set_clickable(area);
    reply.null();
  });

  dispatcher.on_main_thread("overlay_hold", [&app](const Call& call, Reply& reply) {
    if (call.window != "overlay") return reply.fail("Only the captions card is held this way.");
    auto held = call.args.get<bool>("held");
    if (!held) return reply.fail(held.error());
    app.overlay->hold(*held);
    reply.null();
  });

  dispatcher.on_blocking_pool("copy_text", [&target](const Call& call, Reply& reply) {
    auto text = call.args.get<std::string>("text");
    if (!text) return reply.fail(text.error());
    Status copied = target.clipboard_set(*text);
    if (!copied) return reply.fail("Copying: " + copied.error());
    reply.null();
  });
}

}  // namespace vesko::lib
