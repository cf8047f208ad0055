/*
 * Pins down how the Dispatcher takes a command name, finds it in a fixed table and runs its body
 * on the caller's thread, on the runtime, on the blocking pool or inside the dispatcher itself.
 * Tests register small bodies, call invoke with JSON text and collect the replies in an Answers
 * object, which also records the answering thread. now() serves answers that must be there when
 * invoke returns, and wait() those that arrive later from another thread. Promises hold bodies
 * back where the order of events matters. The later tests cover the rule of one answer per call,
 * the reading of arguments and the commands handed to an InlineTarget.
 */
#include "lib/dispatch.h"
#include "common/inline_target.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/panic.h"
#include "records/args.h"

namespace vesko::lib {
namespace {

using namespace std::chrono_literals;

// What the page got for one call: every answer, so a second one would show.
class Answers {
 public:
  // `thread` is the name of the thread that delivered the answer, which is how the tests tell
  // where a body ran.
  struct Answer {
    bool ok;
    std::string json;
    std::string thread;
  };

  // Each copy of the returned function shares `held`, and held_ only watches it, so released()
  // turns true when the last copy is gone. The function also points at this object, which must
  // outlive all copies. Calling sink() again makes released() follow the new one.
  platform::CommandReply sink() {
    // The number is never read; only the count of its owners matters.
    auto held = std::make_shared<int>(0);
    held_ = held;
    return [this, held](bool ok, std::string json) {
      std::lock_guard lock(mutex_);
      answers_.push_back({ok, std::move(json), current_thread_name()});
      // Notified with the lock held, so a waiter can't return and let this object go while
      // notify_all is still using it.
      changed_.notify_all();
    };
  }

  // The answers once at least `count` arrived (or after ten seconds, so a fault fails the
  // test instead of hanging it).
  std::vector<Answer> wait(std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    // The result isn't checked: after a timeout the caller gets what has arrived and notices the
    // shortage by the count.
    changed_.wait_for(lock, 10s, [&] { return answers_.size() >= count; });
    return answers_;
  }
  // Doesn't wait, so it proves that an answer came, or didn't come, by this moment.
  std::vector<Answer> now() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  // True once no copy of the last sink is left, so nothing can answer any more.
  bool released() const { return held_.expired(); }

 private:
  // Weak, so that watching the sink doesn't keep it alive. Only the test's own thread touches it,
  // so it needs no lock.
  std::weak_ptr<int> held_;
  // Guards answers_, which other threads fill.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
};

// Turns plain text into the JSON string an answer carries, so usage becomes "usage" with its
// quotes.
std::string sentence(std::string_view text) {
  return json::write(std::string(text));
}

// The command groups as the pages use them, written out apart from the dispatcher's own table.
const std::vector<std::string> kOnMainThread = {
    "get_appearance",     "permissions",    "request_permission",
    "show_main",          "ui_active",      "tray_shown",
    "quit_app",           "notes_state",    "notes_reset",
    "notes_stop_waiting", "notes_bookmark", "pill_drag",
    "pill_hide",          "pill_reset",     "overlay_clickable",
    "overlay_hold",       "ask_cancel",     "summary_batch_stop",
    "import_resume",      "import_dismiss", "import_skip_long",
    "recover_cancel",     "update_state",   "update_now",
    "update_later",       "whats_new",      "mcp_info"};
// These are answered after invoke has returned. Their bodies may be registered as a task, on the
// blocking pool or in order; the table makes no difference between the three.
const std::vector<std::string> kAsTask = {"get_state",
                                          "set_setup_done",
                                          "set_appearance",
                                          "notes_open",
                                          "notes_set_keep_audio",
                                          "pill_set_shown",
                                          "whats_new_dismiss",
                                          "mcp_set_enabled",
                                          "import_state",
                                          "import_cancel",
                                          "recover_start",
                                          "login",
                                          "login_google",
                                          "logout",
                                          "google_available",
                                          "usage",
                                          "save_settings",
                                          "pause_hotkey",
                                          "copy_text",
                                          "dictation_resend",
                                          "dictation_failed_list",
                                          "dictation_discard",
                                          "notes_start",
                                          "notes_sources",
                                          "note_audio_url",
                                          "library_list",
                                          "library_get",
                                          "library_tags",
                                          "library_update",
                                          "library_rename",
                                          "library_delete",
                                          "library_delete_before",
                                          "library_count_before",
                                          "library_delete_recording",
                                          "note_export",
                                          "note_render",
                                          "note_email",
                                          "save_export",
                                          "history_search",
                                          "history_count",
                                          "history_count_before",
                                          "history_delete",
                                          "history_delete_before",
                                          "bookmark_add",
                                          "bookmark_rename",
                                          "bookmark_delete",
                                          "todo_add",
                                          "todo_remove",
                                          "todo_set_done",
                                          "todo_list",
                                          "todo_open_count",
                                          "search_days",
                                          "search_all",
                                          "ask_run",
                                          "ask_suggestions",
                                          "summary_write",
                                          "summary_restyle",
                                          "summary_state",
                                          "summary_batch_start",
                                          "voices_info",
                                          "voices_confirm",
                                          "voices_dismiss",
                                          "voices_forget",
                                          "voices_set_enabled",
                                          "import_pick",
                                          "import_accept_long",
                                          "recover_all",
                                          "recover_pending"};
// Answered by the dispatcher itself, without a registered body.
const std::vector<std::string> kInline = {"notes_stop", "configure_hotkeys", "update_open_notes",
                                          "login_google_cancel", "came_back_after_update"};

// Checks both directions: each listed name is in the table with the right place, and the table
// holds no name that isn't listed. A new command therefore has to be added to one of the lists
// above.
TEST(CommandTable, HoldsExactlyThePagesCommandsEachWhereItRuns) {
  std::set<std::string> expected;
  // An ASSERT inside this lambda leaves only the lambda. The rest of that group is then skipped,
  // and the comparison of the two sets fails as well.
  auto check = [&](const std::vector<std::string>& names, Runs runs) {
    for (const auto& name : names) {
      expected.insert(name);
      auto index = find_command(name);
      ASSERT_TRUE(index) << name;
      EXPECT_EQ(command_table()[*index].name, name);
      EXPECT_EQ(command_table()[*index].runs, runs) << name;
    }
  };
  check(kOnMainThread, Runs::main_thread);
  check(kAsTask, Runs::task);
  check(kInline, Runs::dispatcher);
  std::set<std::string> known;
  for (const auto& c : command_table()) known.insert(std::string(c.name));
  EXPECT_EQ(known, expected);
  // A set drops duplicates, so a name entered twice makes the table larger than the set.
  EXPECT_EQ(command_table().size(), known.size()) << "a name is in the table twice";
}

// Shorter names come first and names of equal length are in byte order. The comparison is strict,
// so two equal neighbours fail too.
TEST(CommandTable, OrderedByLengthThenBytes) {
  auto table = command_table();
  for (std::size_t i = 1; i < table.size(); ++i) {
    const auto& a = table[i - 1].name;
    const auto& b = table[i].name;
    EXPECT_TRUE(a.size() < b.size() || (a.size() == b.size() && a < b)) << a << " before " << b;
  }
  // With the order proven, the ends give the range of lengths: 5 bytes at the front and the 24 of
  // library_delete_recording at the back.
  EXPECT_EQ(table.front().name.size(), 5u);
  EXPECT_EQ(table.back().name, "library_delete_recording");
}

// For a name outside the table invoke returns false and leaves the sink alone, so the caller can
// still handle the call. The names differ from real ones by case, a blank, one letter or a hidden
// byte.
TEST(Dispatcher, NamesThatAreNotCommandsAreLeftToTheShell) {
  // The explicit length keeps the zero byte. Without it the string would end at "login", which is
  // a real command.
  const std::string with_nul("login\0", 6);
  const std::vector<std::string> cases = {
      "",
      "Get_state",
      "GET_STATE",
      "get_state ",
      " get_state",
      "get_stat",
      "get_statex",
      "logi",
      with_nul,
      "library_delete_recordin",    // 23 bytes: no command is that long
      "library_delete_recordings",  // 25 bytes
      "plugin:event|listen",
      "get-state",
  };
  Dispatcher dispatcher{testing_support::no_inline_target()};
  dispatcher.on_main_thread("get_appearance", [](const Call&, Reply& r) { r.null(); });
  for (const auto& name : cases) {
    Answers answers;
    EXPECT_FALSE(dispatcher.invoke("main", name, "{}", answers.sink())) << name;
    EXPECT_TRUE(answers.now().empty()) << name;
  }
  Answers answers;
  // The counterpart: with the same dispatcher an exact name is taken, so the refusals above don't
  // come from a dispatcher that refuses everything.
  EXPECT_TRUE(dispatcher.invoke("main", "get_appearance", "{}", answers.sink()));
}

// Every registered command runs where the table puts it: main-thread bodies on the caller's
// thread before invoke returns, tasks on the runtime after it returned, blocking bodies on
// the blocking pool.
TEST(Dispatcher, RunsEveryCommandWhereTheTableSays) {
  // The bodies answer with their command's name, so a mix-up between two commands would show in
  // the JSON as well as a wrong thread.
  Dispatcher dispatcher{testing_support::no_inline_target()};
  for (const auto& name : kOnMainThread)
    dispatcher.on_main_thread(name, [](const Call& call, Reply& r) { r.ok(call.command); });
  // Holds the task bodies back until every invoke has returned. Without it a fast body could
  // answer before the check that nothing has arrived yet.
  std::promise<void> invoked;
  // Shared, because many bodies wait for the same signal; each lambda keeps its own copy.
  std::shared_future<void> returned = invoked.get_future().share();
  for (const auto& name : kAsTask) {
    // Splits the task commands by prefix so that both ways of registering them are covered. The
    // check at the end repeats this condition, and the two must stay alike.
    if (name.rfind("library_", 0) == 0 || name.rfind("history_", 0) == 0) {
      dispatcher.on_blocking_pool(name, [returned](const Call& call, Reply& r) {
        // Limited to ten seconds, so a test that stops early doesn't leave a pool thread blocked
        // for good.
        returned.wait_for(10s);
        r.ok(call.command);
      });
    } else {
      // Takes the call and the reply by value, because the coroutine goes on after invoke has
      // returned and keeps them in its own frame.
      dispatcher.as_task(name, [returned](Call call, Reply r) -> Task<void> {
        returned.wait_for(10s);
        r.ok(call.command);
        co_return;
      });
    }
  }

  const std::string self = current_thread_name();
  for (const auto& name : kOnMainThread) {
    Answers answers;
    ASSERT_TRUE(dispatcher.invoke("main", name, "{}", answers.sink()));
    // Read without waiting: a main-thread body has to be finished by now.
    auto got = answers.now();
    ASSERT_EQ(got.size(), 1u) << name << " was not answered before invoke returned";
    EXPECT_TRUE(got[0].ok);
    EXPECT_EQ(got[0].json, sentence(name));
    EXPECT_EQ(got[0].thread, self) << name;
  }

  // Each Answers sits behind a pointer because it holds a mutex and can't be moved, and because
  // its sink remembers its address while the list grows.
  std::vector<std::unique_ptr<Answers>> pending;
  for (const auto& name : kAsTask) {
    pending.push_back(std::make_unique<Answers>());
    ASSERT_TRUE(dispatcher.invoke("main", name, "{}", pending.back()->sink()));
    EXPECT_TRUE(pending.back()->now().empty()) << name << " answered before invoke returned";
  }
  // Lets all the waiting bodies go at once, after the last check for an early answer.
  invoked.set_value();
  for (std::size_t i = 0; i < kAsTask.size(); ++i) {
    const auto& name = kAsTask[i];
    auto got = pending[i]->wait();
    ASSERT_EQ(got.size(), 1u) << name;
    EXPECT_EQ(got[0].json, sentence(name));
    const bool blocking = name.rfind("library_", 0) == 0 || name.rfind("history_", 0) == 0;
    // The threads are told apart by name: the blocking pool's begin with vesko-block- and the
    // runtime's with vesko-rt-.
    const std::string prefix = blocking ? "vesko-block-" : "vesko-rt-";
    EXPECT_EQ(got[0].thread.rfind(prefix, 0), 0u) << name << " ran on " << got[0].thread;
  }
}

// The settings commands run one at a time in the pages' order, off the event-loop thread: a
// change called first that is slow to write still ends before the next one starts.
TEST(Dispatcher, InOrderCommandsRunOneAtATimeInTheOrderCalled) {
  // The first body is kept waiting while the second command is already called. If the two could
  // overlap, mcp_set_enabled would enter its name first and the order in `ran` would be reversed.
  Dispatcher dispatcher{testing_support::no_inline_target()};
  std::mutex mu;
  std::vector<std::string> ran;
  std::promise<void> release;
  // Copied into the first body alone; the second has nothing to wait for except its turn.
  std::shared_future<void> released = release.get_future().share();
  dispatcher.in_order("set_appearance", [&, released](const Call& call, Reply& r) {
    released.wait_for(10s);
    std::lock_guard lock(mu);
    ran.push_back("set_appearance " + current_thread_name());
    r.ok(call.command);
  });
  dispatcher.in_order("mcp_set_enabled", [&](const Call& call, Reply& r) {
    std::lock_guard lock(mu);
    ran.push_back("mcp_set_enabled " + current_thread_name());
    r.ok(call.command);
  });
  Answers first, second;
  ASSERT_TRUE(dispatcher.invoke("main", "set_appearance", "{}", first.sink()));
  ASSERT_TRUE(dispatcher.invoke("main", "mcp_set_enabled", "{}", second.sink()));
  // An empty list also means that invoke came back while the first body was still held.
  EXPECT_TRUE(first.now().empty()) << "answered on the caller's thread";
  release.set_value();
  // Waits for the second command first; as it may start only after the first has ended, both
  // entries are then in `ran`.
  ASSERT_EQ(second.wait(1).size(), 1u);
  ASSERT_EQ(first.wait(1).size(), 1u);
  std::lock_guard lock(mu);
  ASSERT_EQ(ran.size(), 2u);
  // The prefix covers both the command's place in the order and the kind of thread it ran on.
  EXPECT_EQ(ran[0].rfind("set_appearance vesko-block-", 0), 0u) << ran[0];
  EXPECT_EQ(ran[1].rfind("mcp_set_enabled vesko-block-", 0), 0u) << ran[1];
}

// A name in the table without a registered body is still accepted: invoke returns true and the
// refusal is there at once, although both commands would normally answer later.
TEST(Dispatcher, CommandsWithoutABodyYetSaySoOnce) {
  Dispatcher dispatcher{testing_support::no_inline_target()};
  for (const char* name : {"get_state", "library_list"}) {
    Answers answers;
    ASSERT_TRUE(dispatcher.invoke("main", name, "{}", answers.sink()));
    auto got = answers.now();
    ASSERT_EQ(got.size(), 1u) << name;
    EXPECT_FALSE(got[0].ok);
    EXPECT_EQ(got[0].json, sentence(kNotAvailableText));
  }
}

// A misfit registration throws std::logic_error as soon as it is made, so a mistake shows at
// start-up and not when a page first calls the command.
TEST(Dispatcher, RefusesRegistrationsThatDoNotFitTheTable) {
  Dispatcher dispatcher{testing_support::no_inline_target()};
  auto on_main = [](const Call&, Reply& r) { r.null(); };
  auto task = [](Call, Reply r) -> Task<void> {
    r.null();
    co_return;
  };
  // The name isn't in the table, being one letter short of get_state.
  EXPECT_THROW(dispatcher.on_main_thread("get_stat", on_main), std::logic_error);
  // The name exists, but the table has it as a task. The next three lines try the reverse, giving
  // a main-thread command to each way of running elsewhere.
  EXPECT_THROW(dispatcher.on_main_thread("library_list", on_main), std::logic_error);
  EXPECT_THROW(dispatcher.as_task("get_appearance", task), std::logic_error);
  EXPECT_THROW(dispatcher.on_blocking_pool("get_appearance", on_main), std::logic_error);
  EXPECT_THROW(dispatcher.in_order("get_appearance", on_main), std::logic_error);
  // The dispatcher answers notes_stop and came_back_after_update itself, so neither can be given a
  // body.
  EXPECT_THROW(dispatcher.on_main_thread("notes_stop", on_main), std::logic_error);
  EXPECT_THROW(dispatcher.as_task("came_back_after_update", task), std::logic_error);
  dispatcher.as_task("library_list", task);
  // The pool would suit this command, so it is the second registration that is refused.
  EXPECT_THROW(dispatcher.on_blocking_pool("library_list", on_main), std::logic_error);
  // The first body stays registered after the refused attempt, and a command that was never given
  // one reports false.
  EXPECT_TRUE(dispatcher.registered("library_list"));
  EXPECT_FALSE(dispatcher.registered("library_get"));
}

// ---------------------------------------------------------------------------------------------
// One answer per call, whatever the body does.

struct OnceCase {
  // Names the case in failure messages.
  std::string label;
  std::string command;  // decides where the body runs
  // Registers the body under test, which also decides between a main-thread body, a task and a
  // pool body.
  std::function<void(Dispatcher&, const std::string&)> add;
  bool ok;
  // The one answer expected, as JSON: the value on success, the quoted sentence on failure.
  std::string json;
};

// The first answer counts and later ones are dropped. A body that ends silently gets
// kNoAnswerText, and one that throws before answering gets the exception's text. This holds on the
// main thread, in tasks and on the pool.
TEST(Dispatcher, EveryCallGetsExactlyOneAnswer) {
  // Gives three answers of both kinds; the page must see only the 1.
  auto twice_main = [](Dispatcher& d, const std::string& name) {
    d.on_main_thread(name, [](const Call&, Reply& r) {
      r.ok(1);
      r.fail("Too late.");
      r.ok(2);
    });
  };
  auto silent_main = [](Dispatcher& d, const std::string& name) {
    d.on_main_thread(name, [](const Call&, Reply&) {});
  };
  auto throws_main = [](Dispatcher& d, const std::string& name) {
    d.on_main_thread(name, [](const Call&, Reply&) { throw std::runtime_error("disk is full"); });
  };
  // The page already has its answer, so the exception may neither replace it nor add a second one.
  auto answers_then_throws = [](Dispatcher& d, const std::string& name) {
    d.on_main_thread(name, [](const Call&, Reply& r) {
      r.ok(true);
      throw std::runtime_error("disk is full");
    });
  };
  // Copies of a reply share one state: once the copy has answered 1, the original's 2 is dropped.
  auto twice_task = [](Dispatcher& d, const std::string& name) {
    d.as_task(name, [](Call, Reply r) -> Task<void> {
      Reply copy = r;
      copy.ok(1);
      r.ok(2);
      co_return;
    });
  };
  auto silent_task = [](Dispatcher& d, const std::string& name) {
    d.as_task(name, [](Call, Reply) -> Task<void> { co_return; });
  };
  // Sleeps first, so the exception is thrown after the task has been suspended and resumed, not in
  // its first stretch.
  auto throws_task = [](Dispatcher& d, const std::string& name) {
    d.as_task(name, [](Call, Reply) -> Task<void> {
      co_await sleep_for(1ms);
      throw std::runtime_error("database is locked");
    });
  };
  auto silent_blocking = [](Dispatcher& d, const std::string& name) {
    d.on_blocking_pool(name, [](const Call&, Reply&) {});
  };
  auto throws_blocking = [](Dispatcher& d, const std::string& name) {
    d.on_blocking_pool(name,
                       [](const Call&, Reply&) { throw std::runtime_error("database is locked"); });
  };
  auto later_task = [](Dispatcher& d, const std::string& name) {
    // A task may hand its reply on and end; the answer then comes from there, once.
    d.as_task(name, [](Call, Reply r) -> Task<void> {
      // The thread has its own copy of the reply and outlives the task. The end of the task must
      // therefore not count as silence while that copy can still answer.
      std::thread([r]() mutable {
        std::this_thread::sleep_for(5ms);
        r.ok("late");
      }).detach();
      co_return;
    });
  };

  const std::vector<OnceCase> cases = {
      {"main thread, answered twice", "get_appearance", twice_main, true, "1"},
      {"main thread, never answered", "get_appearance", silent_main, false,
       sentence(kNoAnswerText)},
      {"main thread, threw", "get_appearance", throws_main, false, sentence("disk is full")},
      {"main thread, threw after answering", "get_appearance", answers_then_throws, true, "true"},
      {"task, answered twice", "usage", twice_task, true, "1"},
      {"task, never answered", "usage", silent_task, false, sentence(kNoAnswerText)},
      {"task, threw", "usage", throws_task, false, sentence("database is locked")},
      {"blocking, never answered", "history_count", silent_blocking, false,
       sentence(kNoAnswerText)},
      {"blocking, threw", "history_count", throws_blocking, false, sentence("database is locked")},
      {"task, answered from another thread", "usage", later_task, true, "\"late\""},
  };
  for (const auto& c : cases) {
    // A new dispatcher for each case, since several cases use the same command and a name takes
    // only one body.
    Dispatcher dispatcher{testing_support::no_inline_target()};
    c.add(dispatcher, c.command);
    Answers answers;
    ASSERT_TRUE(dispatcher.invoke("main", c.command, "{}", answers.sink())) << c.label;
    // Returns with the first answer; a second could still be on its way, which is why the loop
    // below goes on until the reply is released.
    answers.wait();
    // Counted once every holder of the reply has let it go: a stray second answer came first.
    for (int i = 0; i < 2000 && !answers.released(); ++i) std::this_thread::sleep_for(5ms);
    // The loop gives up after 2,000 rounds of 5 ms, about ten seconds. Stopping here keeps the
    // count below from being taken while an answer may still come.
    ASSERT_TRUE(answers.released()) << c.label << ": the reply is still held";
    auto got = answers.now();
    ASSERT_EQ(got.size(), 1u) << c.label;
    EXPECT_EQ(got[0].ok, c.ok) << c.label;
    EXPECT_EQ(got[0].json, c.json) << c.label;
  }
}

// ---------------------------------------------------------------------------------------------
// Arguments.

struct ArgCase {
  // The raw text passed to invoke, which doesn't have to be valid JSON.
  std::string args;
  bool ok;
  std::string json;  // the reply, or the rejection's sentence
};

// Runs, for each case, a main-thread command whose body reads its arguments with `read` and
// answers what it read, and checks the one answer.
template <class Read>
void expect_answers(const std::string& command, Read read, const std::vector<ArgCase>& cases) {
  for (const auto& c : cases) {
    // Built anew for each case, because registering the same command twice throws.
    Dispatcher dispatcher{testing_support::no_inline_target()};
    dispatcher.on_main_thread(command, [read](const Call& call, Reply& r) { read(call, r); });
    Answers answers;
    EXPECT_TRUE(dispatcher.invoke("main", command, c.args, answers.sink())) << c.args;
    // Read at once, which works because the body runs on this thread. A command that answers later
    // can't be tested with this helper.
    auto got = answers.now();
    EXPECT_EQ(got.size(), 1u) << c.args;
    // An EXPECT doesn't stop the function, so without this line a missing answer would lead to
    // reading element 0 of an empty list.
    if (got.empty()) continue;
    EXPECT_EQ(got[0].ok, c.ok) << c.args;
    EXPECT_EQ(got[0].json, c.json) << c.args;
  }
}

TEST(Arguments, RequiredValuesAreRefusedWithTheReadersReason) {
  // The result of get is passed on whole, so the same line answers with the number or with the
  // reason it couldn't be read.
  auto read_id = [](const Call& call, Reply& r) { r.send(call.args.get<std::int64_t>("id")); };
  const std::string prefix = "invalid args `id` for command `notes_bookmark`: ";
  // Only a top-level key with the exact spelling counts, so an "id" inside "other" is ignored and
  // "Id" is missing. 12.0 is refused for being written as a floating point number, and
  // 9223372036854775808 for being one more than the largest 64-bit signed integer. Text that isn't
  // a JSON object gets the same reason whether it is an array or no JSON at all.
  const std::vector<ArgCase> cases = {
      {R"({"id":12})", true, "12"},
      {R"({"id":-7,"other":[1,{"id":"x"}]})", true, "-7"},
      {R"({"other":{"id":3},"id":4})", true, "4"},
      {R"({"Id":12})", false, sentence(prefix + "command notes_bookmark missing required key id")},
      {R"({})", false, sentence(prefix + "command notes_bookmark missing required key id")},
      {R"({"id":null})", false, sentence(prefix + "invalid type: null, expected i64")},
      {R"({"id":"12"})", false, sentence(prefix + "invalid type: string \"12\", expected i64")},
      {R"({"id":12.0})", false,
       sentence(prefix + "invalid type: floating point `12.0`, expected i64")},
      {R"({"id":9223372036854775808})", false,
       sentence(prefix + "invalid value: integer `9223372036854775808`, expected i64")},
      {R"([12])", false, sentence(prefix + "the arguments are not a JSON object")},
      {R"(not json)", false, sentence(prefix + "the arguments are not a JSON object")},
  };
  expect_answers("notes_bookmark", read_id, cases);
}

// A missing key and an explicit null both read as no value, and the body answers null. A value of
// the wrong type is still an error and isn't taken as absent.
TEST(Arguments, OptionalValuesTakeAMissingKeyAndNullAsNotGiven) {
  auto read_tag = [](const Call& call, Reply& r) {
    r.send(call.args.get_optional<std::string>("tag"));
  };
  const std::string prefix = "invalid args `tag` for command `notes_bookmark`: ";
  const std::vector<ArgCase> cases = {
      {R"({})", true, "null"},
      {R"({"tag":null})", true, "null"},
      {R"({"tag":"work"})", true, "\"work\""},
      {R"({"tag":false})", false,
       sentence(prefix + "invalid type: boolean `false`, expected a string")},
  };
  expect_answers("notes_bookmark", read_tag, cases);
}

TEST(Arguments, RecordsAreReadByTheirOwnRulesUnderTheirKey) {
  // Joins the two fields with a bar, so a query with the text "plans" and no tag answers
  // (none)|plans.
  auto read_query = [](const Call& call, Reply& r) {
    auto query = call.args.get<NotesQuery>("query");
    if (!query) return r.fail(query.error());
    r.ok(query->tag.value_or("(none)") + "|" + query->text);
  };
  const std::string prefix = "invalid args `query` for command `library_list`: ";
  // A record may leave out both fields and may carry unknown ones such as "mode". Null is fine for
  // the optional tag but not for the text, and a key given twice is refused rather than one value
  // winning. The reason stands behind the outer key, `query`, even when the fault lies in a field.
  const std::vector<ArgCase> cases = {
      {R"({"query":{}})", true, "\"(none)|\""},
      {R"({"query":{"text":"plans","tag":null,"mode":3}})", true, "\"(none)|plans\""},
      {R"({"query":{"text":null}})", false,
       sentence(prefix + "invalid type: null, expected a string")},
      {R"({"query":null})", false,
       sentence(prefix + "invalid type: null, expected struct NotesQuery")},
      {R"({"query":{"tag":"a","tag":"b"}})", false, sentence(prefix + "duplicate field `tag`")},
      {R"({})", false, sentence(prefix + "command library_list missing required key query")},
  };
  for (const auto& c : cases) {
    // library_list runs as a task; the reading is the same wherever a body runs.
    Dispatcher dispatcher{testing_support::no_inline_target()};
    dispatcher.on_blocking_pool("library_list", read_query);
    Answers answers;
    ASSERT_TRUE(dispatcher.invoke("main", "library_list", c.args, answers.sink()));
    // The body answers from a pool thread, so this waits where expect_answers would look at once.
    auto got = answers.wait();
    ASSERT_EQ(got.size(), 1u) << c.args;
    EXPECT_EQ(got[0].ok, c.ok) << c.args;
    EXPECT_EQ(got[0].json, c.json) << c.args;
  }
}

// ---------------------------------------------------------------------------------------------
// The commands the dispatcher answers itself.

struct InlineFixture : ::testing::Test, InlineTarget {
  // The counters are atomic, so they may be read and raised from different threads.
  std::atomic<int> stops{0};
  std::atomic<int> cancels{0};
  std::vector<std::optional<std::string>> opened;
  // What the opener reports. It starts as success, and a test sets an error here to see it passed
  // on.
  Status open_result;
  std::atomic<bool> came_back{false};

  void queue_notes_stop() override { ++stops; }
  void cancel_google_sign_in() override { ++cancels; }
  Status open_release_notes(std::optional<std::string> version) override {
    // Stored before the result is returned, so a call that fails to open is recorded as well.
    opened.push_back(std::move(version));
    return open_result;
  }
  // Reads and clears the flag in one step, so of two callers only one can get true.
  bool take_came_back_after_update() override { return came_back.exchange(false); }

  // Passes the fixture itself as the target, so the commands the dispatcher answers end in the
  // overrides above.
  Dispatcher make() { return Dispatcher(*this); }

  // Uses now() because these commands must be answered before invoke returns.
  static Answers::Answer call(Dispatcher& d, const std::string& name,
                              const std::string& args = "{}") {
    Answers answers;
    EXPECT_TRUE(d.invoke("main", name, args, answers.sink())) << name;
    auto got = answers.now();
    EXPECT_EQ(got.size(), 1u) << name << " was not answered at once";
    // Gives an empty answer when none came, so the caller's checks fail instead of reading past
    // the end of the list.
    return got.empty() ? Answers::Answer{} : got[0];
  }
};

// The answer says only that the stop was queued; the target is called once and has nothing to
// return.
TEST_F(InlineFixture, NotesStopQueuesTheStopAndAnswersNullAtOnce) {
  Dispatcher d = make();
  auto a = call(d, "notes_stop");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(stops.load(), 1);
}

// The arguments make no difference: even text that isn't JSON gets the same refusal and not a
// complaint about the arguments.
TEST_F(InlineFixture, ConfigureHotkeysAlwaysRefuses) {
  Dispatcher d = make();
  for (const char* args : {"{}", R"({"hotkey":"ctrl+space"})", "[]", "garbage"}) {
    auto a = call(d, "configure_hotkeys", args);
    EXPECT_FALSE(a.ok) << args;
    EXPECT_EQ(a.json, sentence("Not on this system.")) << args;
  }
}

// A missing version and a null one both reach the opener as no value, and a given one arrives
// unchanged.
TEST_F(InlineFixture, UpdateOpenNotesHandsTheVersionToTheOpener) {
  Dispatcher d = make();
  for (const char* args : {"{}", R"({"version":null})", R"({"version":"1.4.0"})"}) {
    auto a = call(d, "update_open_notes", args);
    EXPECT_TRUE(a.ok) << args;
    EXPECT_EQ(a.json, "null") << args;
  }
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0], std::nullopt);
  EXPECT_EQ(opened[1], std::nullopt);
  EXPECT_EQ(opened[2], std::optional<std::string>("1.4.0"));

  // A number isn't turned into text; the call is refused before the opener is reached, so the list
  // keeps its three entries.
  auto bad = call(d, "update_open_notes", R"({"version":140})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.json, sentence("invalid args `version` for command `update_open_notes`: "
                               "invalid type: integer `140`, expected a string"));
  EXPECT_EQ(opened.size(), 3u) << "a refused call must not open anything";

  // The opener's sentence becomes the answer as it is, with nothing put in front of it.
  open_result = err("Opening https://example.invalid/releases: The system couldn't open it.");
  auto failed = call(d, "update_open_notes");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json,
            sentence("Opening https://example.invalid/releases: The system couldn't open it."));
}

// Cancelling answers null and reaches the target once. No sign-in has been started here, so the
// command doesn't depend on one.
TEST_F(InlineFixture, LoginGoogleCancelFiresTheCancelAndAnswersNull) {
  Dispatcher d = make();
  auto a = call(d, "login_google_cancel");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(cancels.load(), 1);
}

TEST_F(InlineFixture, CameBackAfterUpdateIsTrueOnlyForTheFirstCall) {
  Dispatcher d = make();
  // Set after the dispatcher was made, so the flag is read at the call and not at construction.
  came_back = true;
  EXPECT_EQ(call(d, "came_back_after_update").json, "true");
  EXPECT_EQ(call(d, "came_back_after_update").json, "false");
  EXPECT_FALSE(came_back.load());

  // A start without the marker says false.
  Dispatcher fresh = make();
  // The new dispatcher shares this fixture's flag, which the first call cleared, so it starts
  // without a marker.
  EXPECT_EQ(call(fresh, "came_back_after_update").json, "false");
}

}  // namespace
}  // namespace vesko::lib
