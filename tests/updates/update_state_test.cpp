/*
 * Tests how an update record becomes what the user sees, and how Notice changes that state. The
 * first tests call build_update_state and tray_update_text directly on records made by hand. The
 * NoticeTest fixture drives a Notice through its setters instead and looks at two recorded
 * outputs, the emitter's events and the tray's items, which have to agree in number. The Notice
 * reads its time from a field of the fixture, so a snooze can run out without any waiting.
 */
#include "updates/update_state.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "updates/version.h"

namespace vesko::updates {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Sets only the phase, version and request; everything else keeps UpdateRecord's defaults, and
// tests that need a snooze or a percent add it afterwards.
UpdateRecord record(UpdatePhase phase, std::optional<std::string> version = "1.0.0",
                    bool restart_requested = false) {
  UpdateRecord r;
  r.phase = phase;
  r.version = std::move(version);
  r.restart_requested = restart_requested;
  return r;
}

// A restart request takes the button away while downloading and when ready, but not while an
// update is merely available. Installing has no button even without a request.
TEST(UpdateStateTest, ButtonByPhaseAndRequest) {
  struct Case {
    UpdatePhase phase;
    bool restart_requested;
    std::optional<std::string> button;
  };
  for (const Case& c : {
           Case{UpdatePhase::none, false, std::nullopt},
           Case{UpdatePhase::available, false, "Update now"},
           Case{UpdatePhase::available, true, "Update now"},
           Case{UpdatePhase::downloading, false, "Update now"},
           Case{UpdatePhase::downloading, true, std::nullopt},
           Case{UpdatePhase::installing, false, std::nullopt},
           Case{UpdatePhase::ready, false, "Restart now"},
           Case{UpdatePhase::ready, true, std::nullopt},
           Case{UpdatePhase::failed, false, "Try again"},
       }) {
    UpdateState s = build_update_state(record(c.phase, "1.0.0", c.restart_requested), {});
    EXPECT_EQ(s.button, c.button) << json::write(s);
  }
}

TEST(UpdateStateTest, NotesAddressFollowsTheVersion) {
  EXPECT_EQ(build_update_state(record(UpdatePhase::available, "1.0.0"), {}).notes_url,
            release_notes_url(std::string("1.0.0")));
  // A missing version and one that isn't a version number both get the general page instead of an
  // address of their own.
  for (auto version : {std::optional<std::string>{}, std::optional<std::string>{"soon"}}) {
    EXPECT_EQ(build_update_state(record(UpdatePhase::available, version), {}).notes_url,
              release_notes_page());
  }
}

// A snooze holds only if its version equals the record's and its end lies strictly after now: 1ns
// ahead counts, 0ns doesn't. A record without a version compares as the empty string, so it
// matches a snooze of "". The nanosecond steps need a system_clock that ticks in nanoseconds; with
// a coarser one they wouldn't convert to Clock::duration implicitly.
TEST(UpdateStateTest, SnoozeCountsOnlyForItsVersionAndUntilItsEnd) {
  const Clock::time_point now = Clock::time_point{} + 1000s;
  struct Case {
    std::optional<std::string> record_version;
    std::optional<std::string> snooze_version;
    Clock::duration until_from_now;
    bool snoozed;
  };
  for (const Case& c : {
           Case{"1.0.0", "1.0.0", 1ns, true},
           Case{"1.0.0", "1.0.0", 0ns, false},
           Case{"1.0.0", "1.0.0", -1ns, false},
           Case{"1.0.0", "0.9.9", 1h, false},
           Case{"1.0.0", std::nullopt, 1h, false},
           Case{std::nullopt, "", 1h, true},
           Case{"", "", 1h, true},
           Case{std::nullopt, "1.0.0", 1h, false},
       }) {
    UpdateRecord r = record(UpdatePhase::available, c.record_version);
    r.snooze_version = c.snooze_version;
    r.snooze_until = now + c.until_from_now;
    EXPECT_EQ(build_update_state(r, now).snoozed, c.snoozed)
        << c.record_version.value_or("null") << " / " << c.snooze_version.value_or("null") << " / "
        << c.until_from_now.count();
  }
}

// A percent of 0 is shown as "(0%)" while an absent percent gives the ellipsis, so the two must
// stay distinct. The item is disabled while installing, and while downloading or ready once a
// restart is requested. A missing version changes the wording instead of leaving a gap in it.
TEST(UpdateStateTest, TrayText) {
  struct Case {
    UpdateState state;
    std::optional<std::string> text;
    bool enabled;
  };
  auto state = [](UpdatePhase phase, std::optional<std::string> version,
                  std::optional<std::uint8_t> percent = std::nullopt, bool restart = false) {
    UpdateRecord r = record(phase, std::move(version), restart);
    r.percent = percent;
    return build_update_state(r, {});
  };
  using P = UpdatePhase;
  for (const Case& c : {
           Case{state(P::none, std::nullopt), std::nullopt, false},
           Case{state(P::available, "1.0.0"), "Update to 1.0.0", true},
           Case{state(P::available, std::nullopt), "Update to", true},
           Case{state(P::downloading, "1.0.0", 42), "Downloading 1.0.0 (42%)", true},
           Case{state(P::downloading, "1.0.0", 0, true), "Downloading 1.0.0 (0%)", false},
           Case{state(P::downloading, "1.0.0"), "Downloading 1.0.0\u2026", true},
           Case{state(P::downloading, std::nullopt), "Downloading\u2026", true},
           Case{state(P::installing, "1.0.0"), "Installing 1.0.0\u2026", false},
           Case{state(P::ready, "1.0.0", std::nullopt, true), "Restarting when you're done\u2026",
                false},
           Case{state(P::ready, std::nullopt), "Restart to finish updating", true},
           Case{state(P::ready, "1.0.0"), "Restart to update to 1.0.0", true},
           Case{state(P::failed, std::nullopt), "Update failed, try again", true},
           Case{state(P::failed, "1.0.0"), "Update to 1.0.0 failed, try again", true},
       }) {
    auto tray = tray_update_text(c.state);
    ASSERT_EQ(tray.has_value(), c.text.has_value()) << json::write(c.state);
    // With no item there's nothing more to compare, so the `enabled` value of the first case isn't
    // looked at.
    if (!tray) continue;
    EXPECT_EQ(tray->text, *c.text);
    EXPECT_EQ(tray->enabled, c.enabled) << tray->text;
  }
}

// Every update item the tray is given, in order.
struct UpdateItems final : shell::TrayMenuLines {
  void refresh_tray_notes_items() override {}
  void refresh_tray_update_item(const std::optional<shell::TrayUpdateText>& text) override {
    items.push_back(text);
  }
  // Holds one entry for each call, nullopt included, so that its size can be compared with the
  // number of events.
  std::vector<std::optional<shell::TrayUpdateText>> items;
};

// A Notice with its outputs recorded and a wall clock the test moves.
class NoticeTest : public ::testing::Test {
 protected:
  // The lambda reads now_ each time it's called, so a test moves the clock by changing that field.
  // Members are built in the order of their declaration, so emitter_, tray_ and now_ exist before
  // notice_ and outlive it.
  NoticeTest() : notice_(emitter_, tray_, [this] { return now_; }) {}

  // The states sent since the last call, read back from the event payloads.
  std::vector<UpdateState> sent() {
    // Taking the events and clearing the tray list belong together: a test that empties the
    // emitter directly must also clear tray_.items before the next call here, or the counts no
    // longer agree. A call whose result is dropped still runs these checks.
    std::vector<UpdateState> states;
    for (auto& e : emitter_.take()) {
      EXPECT_EQ(e.name, "update-changed");
      auto value = json::parse<json::Value>(e.payload);
      EXPECT_TRUE(value) << e.payload;
      if (value) states.push_back(from_payload(*value));
    }
    EXPECT_EQ(states.size(), tray_.items.size()) << "the tray follows every event and nothing else";
    tray_.items.clear();
    return states;
  }
  // Rebuilds a state from the JSON that was sent, so tests can compare the output and not what
  // Notice holds. Null and absent texts both become nullopt, except notes_url, which becomes an
  // empty string. The keys percent, snoozed and restart_requested must be in the payload, since
  // their lookups are dereferenced directly.
  static UpdateState from_payload(const json::Value& v) {
    auto text = [&](const char* key) -> std::optional<std::string> {
      const json::Value* m = v.find(key);
      if (!m || !m->as_string()) return std::nullopt;
      return *m->as_string();
    };
    UpdateState s;
    s.version = text("version");
    s.notes = text("notes");
    s.notes_url = text("notes_url").value_or("");
    s.error = text("error");
    s.hint = text("hint");
    s.button = text("button");
    if (auto p = v.find("percent")->as_u64()) s.percent = static_cast<std::uint8_t>(*p);
    s.snoozed = v.find("snoozed")->as_bool().value_or(false);
    s.restart_requested = v.find("restart_requested")->as_bool().value_or(false);
    const std::string phase = text("phase").value_or("");
    // Finds the phase by writing each one as JSON and comparing it with the quoted text, so the
    // names aren't repeated here. A phase added to the enum has to join this list; a name that
    // matches none leaves s.phase at its default.
    for (auto p : {UpdatePhase::none, UpdatePhase::available, UpdatePhase::downloading,
                   UpdatePhase::installing, UpdatePhase::ready, UpdatePhase::failed}) {
      if (json::write(p) == "\"" + phase + "\"") s.phase = p;
    }
    return s;
  }
  UpdateState state() { return notice_.current_update_state(); }

  shell::RecordingEmitter emitter_;
  UpdateItems tray_;
  Clock::time_point now_ = Clock::time_point{} + 1'000'000s;
  Notice notice_;
};

TEST_F(NoticeTest, SendsOnlyVisibleChanges) {
  notice_.set_update_found("1.0.0", "Fixes");
  auto first = sent();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].phase, UpdatePhase::downloading);
  EXPECT_EQ(first[0].version, "1.0.0");
  EXPECT_EQ(first[0].notes, "Fixes");

  // Four calls give two events: the second 10 changes nothing, 200 is capped at 100, and 255 is
  // capped to the same 100.
  notice_.set_update_progress(10);
  notice_.set_update_progress(10);
  notice_.set_update_progress(200);
  notice_.set_update_progress(255);
  auto progress = sent();
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].percent, 10);
  EXPECT_EQ(progress[1].percent, 100);

  // Marking the restart task changes nothing the pages see.
  EXPECT_TRUE(notice_.mark_restart_task());
  EXPECT_FALSE(notice_.mark_restart_task());
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(emitter_.take().empty());
}

// Compares the raw text, which fixes the order of the keys and shows that absent values are sent
// as null instead of being left out. Reading the payload back through sent() would hide both.
TEST_F(NoticeTest, EventPayloadHasEveryKeyInOrder) {
  notice_.set_update_found("1.0.0", std::nullopt);
  auto events = emitter_.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload,
            "{\"phase\":\"downloading\",\"version\":\"1.0.0\",\"notes\":null,\"notes_url\":\"" +
                release_notes_url(std::string("1.0.0")) +
                "\",\"percent\":null,\"error\":null,\"hint\":null,\"snoozed\":false,"
                "\"restart_requested\":false,\"button\":\"Update now\"}");
  tray_.items.clear();
}

TEST_F(NoticeTest, FoundUpdateKeepsTheDownloadUnderWay) {
  notice_.set_update_found("1.0.0", "First");
  notice_.set_update_found("1.0.0", std::nullopt);
  EXPECT_EQ(state().notes, "First") << "absent notes keep the old ones";
  notice_.set_update_found("1.0.0", "Second");
  EXPECT_EQ(state().notes, "Second");

  // Another version while one downloads leaves the one under way in place.
  notice_.set_update_found("1.1.0", "Other");
  EXPECT_EQ(state().version, "1.0.0");
  EXPECT_EQ(state().notes, "Second");

  // Ready without a version keeps the 1.0.0 already known, and the ready update isn't replaced by
  // the 1.1.0 found after it.
  notice_.set_update_ready(std::nullopt);
  notice_.set_update_found("1.1.0", std::nullopt);
  EXPECT_EQ(state().version, "1.0.0");

  // From available, a newer version replaces version and notes alike.
  Notice fresh(emitter_, tray_, [this] { return now_; });
  fresh.set_update_found("1.0.0", "Old");
  // A failed check without a restart request is what brings a download back to available, the
  // phase this part starts from.
  fresh.set_update_check_failed(UpdateErrorKind::unreachable);
  ASSERT_EQ(fresh.current_update_state().phase, UpdatePhase::available);
  fresh.set_update_found("1.1.0", std::nullopt);
  EXPECT_EQ(fresh.current_update_state().version, "1.1.0");
  EXPECT_EQ(fresh.current_update_state().notes, std::nullopt);
  EXPECT_EQ(fresh.current_update_state().phase, UpdatePhase::downloading);
  emitter_.take();
  tray_.items.clear();
}

// A failure is shown only if a restart was requested and an update is downloading or available:
// the phase becomes failed with the error's sentence, and the request is dropped. Without a
// request a download falls back to available and no error is shown. With nothing found, asked or
// not, or with a requested update already ready, the state stays as it was.
TEST_F(NoticeTest, CheckFailures) {
  struct Case {
    const char* name;
    std::function<void(Notice&)> setup;
    bool restart_requested;
    UpdatePhase phase;
    std::optional<std::string> error;
  };
  auto found = [](Notice& n) { n.set_update_found("1.0.0", std::nullopt); };
  auto available = [&](Notice& n) {
    found(n);
    n.set_update_check_failed(UpdateErrorKind::other);
  };
  std::string safety(update_error_sentence(UpdateErrorKind::signature));
  for (const Case& c : {
           Case{"none", [](Notice&) {}, false, UpdatePhase::none, std::nullopt},
           Case{"none, asked", [](Notice&) {}, true, UpdatePhase::none, std::nullopt},
           Case{"downloading", found, false, UpdatePhase::available, std::nullopt},
           Case{"downloading, asked", found, true, UpdatePhase::failed, safety},
           Case{"available", available, false, UpdatePhase::available, std::nullopt},
           Case{"available, asked", available, true, UpdatePhase::failed, safety},
           Case{"ready, asked",
                [&](Notice& n) {
                  found(n);
                  n.set_update_ready(std::nullopt);
                },
                true, UpdatePhase::ready, std::nullopt},
       }) {
    // A new Notice for each case keeps one case's state out of the next. They share the fixture's
    // emitter and tray, so the events are thrown away at the end.
    Notice n(emitter_, tray_, [this] { return now_; });
    c.setup(n);
    if (c.restart_requested) n.request_restart();
    // Taken after the request, so that the comparison below covers the effect of the failure
    // alone.
    UpdateState before = n.current_update_state();
    n.set_update_check_failed(UpdateErrorKind::signature);
    UpdateState after = n.current_update_state();
    EXPECT_EQ(after.phase, c.phase) << c.name;
    EXPECT_EQ(after.error, c.error) << c.name;
    // A download that falls back to available is the one case not compared as a whole, because its
    // phase changes. In the others that don't end as failed, the entire state must be unchanged.
    if (c.phase == UpdatePhase::failed) {
      EXPECT_FALSE(after.restart_requested) << c.name;
      EXPECT_EQ(after.button, "Try again") << c.name;
      EXPECT_EQ(after.percent, std::nullopt) << c.name;
    } else if (c.phase != UpdatePhase::available || before.phase == UpdatePhase::available) {
      EXPECT_TRUE(same_update_state(before, after)) << c.name;
    }
  }
  emitter_.take();
}

TEST_F(NoticeTest, ErrorSentences) {
  EXPECT_EQ(update_error_sentence(UpdateErrorKind::file_system),
            "Vesko couldn't save the update. Check there's free space on your disk, then try "
            "again.");
  EXPECT_EQ(update_error_sentence(UpdateErrorKind::unreachable),
            "Couldn't reach Vesko's update server. Check your internet connection and try again.");
  EXPECT_EQ(update_error_sentence(UpdateErrorKind::signature),
            "The download didn't pass its safety check, so it wasn't installed. Try again later.");
  EXPECT_EQ(update_error_sentence(UpdateErrorKind::other),
            "The update didn't install. Try again later.");
}

TEST_F(NoticeTest, UpToDateLeavesADownloadOrAReadyUpdateAlone) {
  notice_.request_restart();
  notice_.set_update_found("1.0.0", "Notes");
  notice_.set_update_progress(50);
  sent();
  notice_.set_up_to_date();
  // This call brings a version of its own, which replaces 1.0.0. It sends the one event counted
  // below; the calls to set_up_to_date, first while downloading and then when ready, send none.
  notice_.set_update_ready("1.0.1");
  notice_.set_up_to_date();
  EXPECT_EQ(state().phase, UpdatePhase::ready);
  EXPECT_EQ(state().version, "1.0.1");
  EXPECT_EQ(sent().size(), 1u) << "only the ready state is new";

  // From a failed attempt the check that finds nothing clears everything but the request.
  Notice n(emitter_, tray_, [this] { return now_; });
  n.request_restart();
  n.set_update_found("1.0.0", "Notes");
  n.set_update_check_failed(UpdateErrorKind::unreachable);
  // Asked a second time because the failed check dropped the first request. This is the request
  // that must still stand at the end.
  n.request_restart();
  n.set_up_to_date();
  UpdateState s = n.current_update_state();
  EXPECT_EQ(s.phase, UpdatePhase::none);
  EXPECT_EQ(s.version, std::nullopt);
  EXPECT_EQ(s.notes, std::nullopt);
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_TRUE(s.restart_requested);
  emitter_.take();
}

// mark_restart_task answers true only if no restart is marked yet. A failed restart therefore has
// to remove the mark along with the request, or a later request couldn't start another one.
TEST_F(NoticeTest, FailedRestartKeepsTheReadyUpdateAndOffersARestart) {
  notice_.set_update_found("1.0.0", std::nullopt);
  notice_.set_update_ready(std::nullopt);
  notice_.request_restart();
  ASSERT_TRUE(notice_.mark_restart_task());
  notice_.set_restart_failed();
  UpdateState s = state();
  EXPECT_EQ(s.phase, UpdatePhase::ready);
  EXPECT_EQ(s.version, "1.0.0");
  EXPECT_EQ(s.hint, kRestartFailedHint);
  EXPECT_FALSE(s.restart_requested);
  EXPECT_EQ(s.button, "Restart now");
  EXPECT_TRUE(notice_.mark_restart_task()) << "a later request may start the restart again";

  // Asking again clears the hint.
  EXPECT_EQ(notice_.update_phase(), UpdatePhase::ready);
  EXPECT_EQ(state().hint, std::nullopt);
  sent();
}

TEST_F(NoticeTest, SnoozeLastsADayAndEndsWhenTheUserAsksToUpdate) {
  // No update known: the empty version is snoozed.
  notice_.snooze_update();
  EXPECT_TRUE(state().snoozed);
  EXPECT_EQ(state().version, std::nullopt);
  ASSERT_EQ(sent().size(), 1u);
  // The snooze runs for 86,400 seconds from the call. One nanosecond short of that it still holds,
  // and exactly at its end it's over, by the same strict comparison as in the record test.
  now_ += 86'400s - 1ns;
  EXPECT_TRUE(state().snoozed);
  now_ += 1ns;
  EXPECT_FALSE(state().snoozed);
  EXPECT_TRUE(sent().empty()) << "nothing but the clock ended it, so nothing was sent";

  notice_.set_update_found("1.0.0", std::nullopt);
  notice_.snooze_update();
  EXPECT_TRUE(state().snoozed);
  // update_phase does more than answer the phase: here it ends the snooze and sends the change, as
  // it clears the hint in the test above.
  notice_.update_phase();
  EXPECT_FALSE(state().snoozed);
  // Found, snoozed and snooze ended are the three events, so index 1 is the snooze and index 2 its
  // end.
  auto states = sent();
  ASSERT_EQ(states.size(), 3u);
  EXPECT_TRUE(states[1].snoozed);
  EXPECT_FALSE(states[2].snoozed);
}

TEST_F(NoticeTest, WakeUpsAreKeptAsOnePermit) {
  EXPECT_FALSE(notice_.take_wake_permit());
  notice_.wake_update_task();
  notice_.wake_update_task();
  EXPECT_TRUE(notice_.take_wake_permit());
  EXPECT_FALSE(notice_.take_wake_permit()) << "two wake-ups while nobody waited are one permit";

  int woken = 0;
  // The waiter runs inside wake_update_task and calls back into notice_, so the permit has to be
  // stored before the waiter is called, and that call must allow notice_ to be used again from
  // within.
  notice_.set_wake_waiter([&] {
    ++woken;
    EXPECT_TRUE(notice_.take_wake_permit()) << "the permit is there when the waiter runs";
  });
  notice_.wake_update_task();
  EXPECT_EQ(woken, 1);
  // An empty function removes the waiter, and the next wake-up is kept as a permit again. It also
  // leaves notice_ without a reference to the local `woken`, which goes before the fixture does.
  notice_.set_wake_waiter({});
  notice_.wake_update_task();
  EXPECT_EQ(woken, 1);
  EXPECT_TRUE(notice_.take_wake_permit());
}

// whats_new only reads, so two reads give the same summary, while take_whats_new reads and empties
// the slot. Filling, reading and taking send no event.
TEST_F(NoticeTest, WhatsNewSlotIsReadUntilTaken) {
  EXPECT_EQ(notice_.whats_new(), std::nullopt);
  notice_.set_whats_new(WhatsNew{"0.9.0", "Summary", "url"});
  EXPECT_EQ(notice_.whats_new()->summary, "Summary");
  EXPECT_EQ(notice_.whats_new()->summary, "Summary");
  EXPECT_EQ(notice_.take_whats_new()->version, "0.9.0");
  EXPECT_EQ(notice_.take_whats_new(), std::nullopt);
  EXPECT_TRUE(emitter_.take().empty());
}

}  // namespace
}  // namespace vesko::updates
