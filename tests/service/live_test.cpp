// The live-captions stream against the stand-in's /v1/stream: what goes on the wire, how the
// service's messages end it, and every failure text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "base/log.h"
#include "common/run_task.h"
#include "common/threads.h"
#include "service/live.h"
#include "standin.h"

namespace vesko::service {
namespace {

using standin::Standin;
using standin::StreamScript;
using testing::run_task;
using ::testing::StartsWith;

// Passes 16 kHz through and keeps every second sample of 32 kHz; its flush adds two samples.
class HalvingResampler final : public LiveResampler {
 public:
  explicit HalvingResampler(std::uint32_t rate) : rate_(rate) {}
  // Each call starts again at its first sample, so an odd-sized block of 3 keeps samples 0 and 2.
  // Blocks of even size, as the tests use at 32 kHz, come out exactly halved.
  Result<std::vector<float>> feed(std::span<const float> in) override {
    if (rate_ == 16000) return std::vector<float>(in.begin(), in.end());
    std::vector<float> out;
    for (std::size_t i = 0; i < in.size(); i += 2) out.push_back(in[i]);
    return out;
  }
  // The two extra samples become four bytes on the wire, by which a test can tell that the flush
  // was sent too.
  Result<std::vector<float>> flush() override {
    if (rate_ == 16000) return std::vector<float>{};
    return std::vector<float>{0.5f, 0.5f};
  }

 private:
  std::uint32_t rate_;
};

// The dictation's side as the tests see it: the halving converter (a rate of 0 is refused), and
// the captions and the unavailable notices it was given.
class FakeTarget final : public LiveTarget {
 public:
  // A rate of 0 stands in for a microphone that can't be used, so a test can make the converter
  // fail without a broken device.
  Result<std::unique_ptr<LiveResampler>> new_resampler(std::uint32_t rate) override {
    if (rate == 0) return err("the microphone's rate is unusable");
    return std::unique_ptr<LiveResampler>(new HalvingResampler(rate));
  }
  void show_captions(const std::string& c, const std::string& t) override {
    std::lock_guard lock(mu_);
    captions_.emplace_back(c, t);
  }
  void unavailable(const std::string& why) override {
    std::lock_guard lock(mu_);
    unavailable_.push_back(why);
  }
  // Gives a copy made under the lock, because the stream may still be adding captions on its own
  // thread.
  std::vector<std::pair<std::string, std::string>> captions() {
    std::lock_guard lock(mu_);
    return captions_;
  }
  std::vector<std::string> unavailable_notices() {
    std::lock_guard lock(mu_);
    return unavailable_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> captions_;
  std::vector<std::string> unavailable_;
};

using Captions = std::vector<std::pair<std::string, std::string>>;

// The texts are pasted in without escaping, so they must not contain quotes or backslashes.
std::string partial(const char* committed, const char* tentative) {
  return std::string(R"({"type":"partial","committed":")") + committed + R"(","tentative":")" +
         tentative + R"("})";
}
StreamScript on_stop(std::vector<std::string> frames, bool close = false) {
  StreamScript s;
  s.on_stop = std::move(frames);
  s.close_after_stop = close;
  return s;
}
StreamScript on_start(std::vector<std::string> frames) {
  StreamScript s;
  s.on_start = std::move(frames);
  return s;
}

std::string final_text(const char* text) {
  return std::string(R"({"type":"final","transcript":")") + text + R"("})";
}

class LiveTest : public ::testing::Test {
 protected:
  // The recorder's ends of both channels, and the stream's result. Dropping `rate` unsent means
  // that the microphone didn't start; dropping `blocks` means that the recording is over.
  struct Run {
    OneshotSender<std::uint32_t> rate;
    Sender<std::vector<float>> blocks;
    std::future<Result<std::string>> result;
  };

  Run start(LiveOptions options, LiveTimeouts timeouts = {}) {
    auto [rate_tx, rate_rx] = make_oneshot<std::uint32_t>();
    auto [blocks_tx, blocks_rx] = make_channel<std::vector<float>>();
    target = std::make_shared<FakeTarget>();
    // The captures of the lambda below are const, so the task is held through a shared pointer,
    // from which it can still be moved out.
    auto task = std::make_shared<Task<Result<std::string>>>(live_captions_task(
        std::move(options), target, std::move(rate_rx), std::move(blocks_rx), timeouts));
    // The stream runs on another thread while the test plays the recorder. The future waits in its
    // destructor, so the stream must come to an end even when a test stops early.
    auto result = std::async(std::launch::async, [task] { return run_task(std::move(*task)); });
    return Run{std::move(rate_tx), std::move(blocks_tx), std::move(result)};
  }

  LiveOptions options() {
    LiveOptions o;
    o.server_url = standin.url();
    o.token = "tok";
    o.options.language = "en";
    o.options.cleanup = true;
    o.options.vocabulary = {"Ana", "Bo"};
    return o;
  }

  // Sends the rate and the blocks, then ends the recording.
  static void record(Run& run, std::uint32_t rate, std::vector<std::size_t> sizes) {
    std::move(run.rate).send(rate);
    for (auto n : sizes) run.blocks.send(std::vector<float>(n, 0.25f));
    // Assigning a new sender destroys the old one, and that closes the channel: the stream takes
    // it as the end of the recording and sends its stop frame.
    run.blocks = make_channel<std::vector<float>>().first;  // the recorder lets go
  }

  std::vector<std::pair<bool, std::size_t>> frames() {
    std::vector<std::pair<bool, std::size_t>> out;
    auto streams = standin.streams();
    for (const auto& f : streams.at(0).frames) out.emplace_back(f.text, f.data.size());
    return out;
  }

  Standin standin;
  std::shared_ptr<FakeTarget> target;  // the last run's
};

TEST(StreamUrl, SwapsTheSchemeAndAddsThePath) {
  // https becomes wss and http becomes ws; a port or a base path is kept in front of the added
  // path.
  EXPECT_EQ(stream_url("https://api.vesko.app"), "wss://api.vesko.app/v1/stream");
  EXPECT_EQ(stream_url("http://127.0.0.1:8080"), "ws://127.0.0.1:8080/v1/stream");
  EXPECT_EQ(stream_url("https://a.example/base"), "wss://a.example/base/v1/stream");
}

TEST(Pcm16Frame, ConvertsLittleEndianWithTruncation) {
  // Samples are scaled by 32768, cut towards zero and held within 16 bits: 0.5 gives 16384, and
  // 1.0 would give 32768 and is held at 32767. -0.00002 gives about -0.66 and so 0, where rounding
  // down would give -1.
  const std::pair<float, std::int16_t> cases[] = {
      {1.0f, 32767}, {-1.0f, -32768}, {0.5f, 16384},     {2.0f, 32767},   {-3.0f, -32768},
      {0.0f, 0},     {-0.00002f, 0},  {0.99999f, 32767}, {-0.5f, -16384},
  };
  for (const auto& [sample, expected] : cases) {
    float one[] = {sample};
    auto bytes = pcm16_frame(one);
    ASSERT_EQ(bytes.size(), 2u);
    // The casts to unsigned char matter: a byte such as FF in a signed char would widen to -1 and
    // overwrite the high byte.
    auto v = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[0]) |
                                       (static_cast<unsigned char>(bytes[1]) << 8));
    EXPECT_EQ(v, expected) << sample;
  }
  float ends[] = {1.0f, -1.0f};
  // 32767 is 7FFF and -32768 is 8000, low byte first. The length is given because the bytes
  // contain a zero, at which a plain literal would end.
  EXPECT_EQ(pcm16_frame(ends), std::string("\xFF\x7F\x00\x80", 4));
  // A sample that isn't a number becomes silence.
  float nan[] = {std::nanf("")};
  EXPECT_EQ(pcm16_frame(nan), std::string("\0\0", 2));
}

TEST_F(LiveTest, StreamsAudioInFramesAndEndsWithTheFinalTranscript) {
  standin.stream(on_stop({partial("hello", "wor"), final_text("hello world")}));
  auto run = start(options());
  // The 1000 samples of the first block are too few for a frame and wait for the second, which
  // gives 2000 samples or 4000 bytes. The last 500 samples go out as 1000 bytes when the recording
  // ends, before the stop frame of 15 bytes.
  record(run, 16000, {1000, 1000, 500});
  auto result = run.result.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, "hello world");

  auto stream = standin.streams().at(0);
  EXPECT_EQ(stream.authorization, "Bearer tok");
  EXPECT_EQ(
      stream.frames.at(0).data,
      R"({"accurate":false,"cleanup":true,"language":"en","type":"start","vocabulary":["Ana","Bo"]})");
  EXPECT_EQ(frames(),
            (std::vector<std::pair<bool, std::size_t>>{
                {true, stream.frames[0].data.size()}, {false, 4000}, {false, 1000}, {true, 15}}));
  EXPECT_EQ(stream.frames.back().data, R"({"type":"stop"})");
  EXPECT_EQ(stream.frames[1].data.substr(0, 2), pcm16_frame(std::vector<float>{0.25f}));
  EXPECT_EQ(target->captions(), (Captions{{"hello", "wor"}}));
}

TEST_F(LiveTest, AShortRecordingGoesInTheLastFrame) {
  standin.stream(on_stop({final_text("hi")}));
  auto o = options();
  // Without a language the start message carries null; the field isn't left out.
  o.options.language.reset();
  auto run = start(o);
  // The 300 samples together don't fill a frame, so they go out as one of 600 bytes at the end of
  // the recording, between the start and the stop.
  record(run, 16000, {100, 200});
  ASSERT_TRUE(run.result.get().ok());
  EXPECT_EQ(
      standin.streams().at(0).frames.at(0).data,
      R"({"accurate":false,"cleanup":true,"language":null,"type":"start","vocabulary":["Ana","Bo"]})");
  auto f = frames();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[1], std::make_pair(false, std::size_t{600}));
}

TEST_F(LiveTest, AudioIsConvertedBeforeItIsSent) {
  standin.stream(on_stop({final_text("ok")}));
  auto run = start(options());
  record(run, 32000, {3200});
  ASSERT_TRUE(run.result.get().ok());
  auto f = frames();
  // The 1600 converted samples are enough for a frame of their own. The flush comes after it, at
  // the end of the recording, and its two samples go out apart, before the stop.
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[1], std::make_pair(false, std::size_t{3200}));  // 1600 samples after halving
  EXPECT_EQ(f[2], std::make_pair(false, std::size_t{4}));     // what the flush gave
}

TEST_F(LiveTest, AFinalWhileRecordingEndsTheStreamAtOnce) {
  StreamScript early;
  early.on_audio = {final_text("early")};
  standin.stream(early);
  auto run = start(options());
  // record() isn't used here, because it would end the recording; the final has to end the stream
  // while both the microphone and the channel are still in use.
  std::move(run.rate).send(16000);
  run.blocks.send(std::vector<float>(2000, 0.1f));
  auto result = run.result.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, "early");
  run.blocks.send(std::vector<float>(2000, 0.1f));  // still recording: nothing more goes out
  // The start and one frame of audio: a stream ended by a final sends no stop frame.
  EXPECT_EQ(frames().size(), 2u);
}

TEST_F(LiveTest, UnknownMessagesAreIgnoredAndPartialsShown) {
  auto script = on_stop({final_text("a")});
  // Both messages come before any audio. The unknown type must neither end the stream nor show up
  // as a caption, while the partial is shown although its tentative part is empty.
  script.on_start = {R"({"type":"hello"})", partial("a", "")};
  standin.stream(script);
  auto run = start(options());
  record(run, 16000, {10});
  ASSERT_TRUE(run.result.get().ok());
  EXPECT_EQ(target->captions(), (Captions{{"a", ""}}));
}

TEST_F(LiveTest, TheServiceShowsWordsAsTheyComeAndEndsWithItsTranscript) {
  standin.transcript("one two three");
  auto run = start(options());
  record(run, 16000, {16000, 16000});  // two seconds: a word each
  auto result = run.result.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, "one two three");
  EXPECT_EQ(target->captions(), (Captions{{"one", "two"}, {"one two", "three"}}));

  // The next stream fails in the handshake, so its audio isn't sent and the refusal is the result.
  standin.revoke_token("tok");
  auto refused = start(options());
  record(refused, 16000, {100});
  EXPECT_EQ(refused.result.get().error(), "server refused the stream (401 Unauthorized)");
}

TEST_F(LiveTest, FailuresEndTheStreamWithTheirText) {
  struct Case {
    const char* name;
    StreamScript script;
    std::string text;  // prefix
    std::uint32_t rate = 16000;
    bool unavailable = false;  // the stream never opened: the dictation is told at once
  };
  StreamScript refused;
  refused.refuse_status = 401;
  StreamScript slow;
  // The delay is twice the connect limit of 300 ms set in the loop, so the limit runs out first.
  slow.handshake_delay = std::chrono::milliseconds(600);
  const Case cases[] = {
      {"refused", refused, "server refused the stream (401 Unauthorized)", 16000, true},
      {"closed after stop", on_stop({}, true), "connection closed"},
      {"silent after stop", {}, "timed out waiting for the final transcript"},
      {"error message", on_start({R"({"type":"error","message":"Quota used up."})"}),
       "Quota used up."},
      {"unreadable frame", on_start({"not json"}), "bad frame: "},
      {"frame without type", on_start({R"({"message":"x"})"}), "bad frame: missing field `type`"},
      {"resampler refuses", {}, "the microphone's rate is unusable", 0},
      {"slow handshake", slow, "connect timed out", 16000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that a warning of an earlier one can't satisfy the check below.
    log::Capture capture("vesko_lib::live=warn");
    standin.stream(c.script);
    LiveTimeouts t;
    t.final_wait = std::chrono::milliseconds(300);
    t.connect = std::chrono::milliseconds(300);
    auto run = start(options(), t);
    // A stream that failed early no longer takes the rate or the blocks; sending them must do no
    // harm, as the recorder goes on regardless.
    record(run, c.rate, {100});
    auto result = run.result.get();
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error(), StartsWith(c.text));
    EXPECT_TRUE(capture.contains("live captions unavailable: " + c.text));
    // The target is told just when the stream couldn't be opened, with the same text as the
    // result. Later failures reach the dictation through the result alone.
    EXPECT_EQ(target->unavailable_notices(), c.unavailable
                                                 ? std::vector<std::string>{result.error()}
                                                 : std::vector<std::string>{});
  }
}

TEST_F(LiveTest, FailuresBeforeAnyAudio) {
  auto bad_token = options();
  // A line break in the token would start another header line in the handshake, so such a token is
  // refused before anything is sent.
  bad_token.token = "tok\nx-other: 1";
  auto run = start(bad_token);
  EXPECT_EQ(run.result.get().error(), "bad token");

  auto remote = options();
  remote.server_url = "http://vesko.invalid";
  auto refused = start(remote);
  EXPECT_THAT(refused.result.get().error(), ::testing::HasSubstr("https://"));
  EXPECT_TRUE(standin.streams().empty());

  // The sender is moved into a local that dies at the closing brace below, so the stream sees the
  // rate's channel close without a value.
  auto no_mic = start(options());
  { auto gone = std::move(no_mic.rate); }
  EXPECT_EQ(no_mic.result.get().error(), "microphone didn't start");
}

TEST_F(LiveTest, AStartedStreamHandsItsOutcomeOverOrIsAborted) {
  standin.stream(on_stop({final_text("done")}));
  auto [rate_tx, rate_rx] = make_oneshot<std::uint32_t>();
  auto [blocks_tx, blocks_rx] = make_channel<std::vector<float>>();
  auto target = std::make_shared<FakeTarget>();
  auto stream = start_live_captions(options(), target, std::move(rate_rx), std::move(blocks_rx));
  // The recording ends without a single block, and the stream must still send its stop and return
  // the final.
  std::move(rate_tx).send(16000);
  { auto end = std::move(blocks_tx); }
  auto outcome = run_task(stream->outcome());
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, "done");

  // An empty script doesn't answer, so nothing but the abort can end this second stream.
  standin.stream({});
  auto [rate2_tx, rate2_rx] = make_oneshot<std::uint32_t>();
  auto [blocks2_tx, blocks2_rx] = make_channel<std::vector<float>>();
  auto aborted = start_live_captions(options(), target, std::move(rate2_rx), std::move(blocks2_rx));
  std::move(rate2_tx).send(16000);
  ASSERT_TRUE(standin.wait_for_requests(2));
  aborted->abort();
  // The outcome of an aborted stream is an error rather than a wait without end, so a dictation
  // that still asks for it goes on.
  EXPECT_EQ(run_task(aborted->outcome()).error(), "live captions ended without a result");
}

// A service that takes the stream and its start message and then reads nothing more: the audio
// fills the socket's buffers, the next send can't complete, and the stream fails on the send
// limit with its outcome handed over, so the dictation goes on without it.
TEST_F(LiveTest, AServiceThatStopsReadingFailsTheStreamOnTheSendLimit) {
  log::Capture capture("vesko_lib::runtime=error,vesko_lib::live=warn");
  std::future<Result<std::string>> outcome;
  // Declared after `outcome` so that it is destroyed first: should the stream hang, the
  // stand-in's sockets close with it, the stuck send fails and the test ends.
  Standin stalled;
  StreamScript script;
  script.stop_reading_after_start = true;
  stalled.stream(script);
  auto o = options();
  o.server_url = stalled.url();
  auto [rate_tx, rate_rx] = make_oneshot<std::uint32_t>();
  auto [blocks_tx, blocks_rx] = make_channel<std::vector<float>>();
  LiveTimeouts limits;
  limits.send = std::chrono::milliseconds(300);
  auto stream = start_live_captions(o, std::make_shared<FakeTarget>(), std::move(rate_rx),
                                    std::move(blocks_rx), limits);
  // The outcome is awaited on another thread so that the test can put a limit on the wait instead
  // of hanging with the stream.
  outcome = std::async(std::launch::async, [stream] { return run_task(stream->outcome()); });

  std::move(rate_tx).send(16000);
  // 16 MB of 16-bit audio, several times what the socket buffers of both ends hold.
  for (int i = 0; i < 256; ++i) blocks_tx.send(std::vector<float>(32000, 0.25f));
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "a send that never completes held the stream";
  auto result = outcome.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "send timed out");
  EXPECT_TRUE(capture.contains("live captions unavailable: send timed out"));

  // The connection is reset, not left with the unsent audio; the recorder's blocks still go
  // into the channel without waiting.
  auto ended = [&] {
    auto streams = stalled.streams();
    return !streams.empty() && streams.front().ended;
  };
  for (int i = 0; i < 10000 && !ended(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ended());
  EXPECT_EQ(stalled.streams().front().frames.size(), 1u);  // the start message only
  blocks_tx.send(std::vector<float>(1600, 0.25f));
  { auto recording_ends = std::move(blocks_tx); }
  // The one record is the warning checked above; dropping the recorder's end afterwards must add
  // nothing, and neither may the runtime.
  EXPECT_EQ(capture.records().size(), 1u);
}

// A dictation too short to keep aborts its stream wherever the stream is: waiting for the
// microphone's rate, streaming, or already waiting for the final transcript after the stop
// frame. Either way the stream ends quietly, as stopped, and its feed thread is joined by then,
// though the recorder's ends are still there.
TEST_F(LiveTest, AnAbortAtAnyStepEndsTheStreamQuietly) {
  enum Step { before_the_rate, streaming, after_the_stop };
  for (Step step : {before_the_rate, streaming, after_the_stop}) {
    SCOPED_TRACE(step == before_the_rate ? "before the rate"
                 : step == streaming     ? "streaming"
                                         : "waiting for the final");
    log::Capture capture("vesko_lib::runtime=error,vesko_lib::live=warn");
    standin.stream({});  // never answers
    auto [rate_tx, rate_rx] = make_oneshot<std::uint32_t>();
    auto [blocks_tx, blocks_rx] = make_channel<std::vector<float>>();
    auto [result_tx, result_rx] = make_oneshot<Result<std::string>>();
    // The lambda captures nothing on purpose of lifetime: parameters are kept in the coroutine's
    // frame, while captures would live in the lambda object, which is gone before the coroutine
    // ends.
    auto run = [](Task<Result<std::string>> stream,
                  OneshotSender<Result<std::string>> tx) -> Task<void> {
      auto result = co_await std::move(stream);
      std::move(tx).send(std::move(result));
    };
    auto task = live_captions_task(options(), std::make_shared<FakeTarget>(), std::move(rate_rx),
                                   std::move(blocks_rx));
    auto handle = spawn(run(std::move(task), std::move(result_tx)), "live-captions");

    // Counts the frames that show that the step has been reached: 1 is the start, 2 adds the
    // audio, 3 adds the stop. 1600 samples are enough to be sent without waiting for more.
    std::size_t expected_frames = 1;  // the start
    if (step != before_the_rate) {
      std::move(rate_tx).send(16000);
      blocks_tx.send(std::vector<float>(1600, 0.25f));
      expected_frames = 2;  // and one of audio
    }
    if (step == after_the_stop) {
      blocks_tx = make_channel<std::vector<float>>().first;
      expected_frames = 3;  // and the stop
    }
    auto sent = [&] {
      auto streams = standin.streams();
      // Earlier steps leave their streams in the list, so the last one is looked at.
      return !streams.empty() && streams.back().frames.size() >= expected_frames;
    };
    for (int i = 0; i < 5000 && !sent(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(sent());
    // The feed thread starts once the start message has gone, and waits on the recorder's
    // channels for as long as the recording goes on.
    if (step != after_the_stop) {
      // After the stop the feed thread may already have finished, so its presence is checked just
      // for the two steps in which it still waits on the recorder.
      for (int i = 0; i < 5000 && testing::threads_named("live-feed") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(testing::threads_named("live-feed"), 1);
    }

    handle.request_stop();
    auto result = result_rx.recv_for(std::chrono::seconds(10));
    // There are two layers: the outer result says whether an outcome was handed over in time, the
    // inner one is the stream's own, which has to be the error for a stop.
    ASSERT_TRUE(result.ok()) << "the stream ended without its result";
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error(), "live captions were stopped");
    // Checked as soon as the result is there, without polling: the feed thread has to be joined
    // before the stream hands its result over.
    EXPECT_EQ(testing::threads_named("live-feed"), 0);
    // The result is sent from inside the spawned coroutine, which still has to finish after that,
    // so the handle can turn done a moment later.
    for (int i = 0; i < 5000 && !handle.done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(handle.done());
    // An abort isn't a failure, so no warning is allowed. The message after the check is evaluated
    // just when it fails, so front() isn't called on an empty list.
    EXPECT_TRUE(capture.records().empty()) << capture.records().front().message;
  }
}

}  // namespace
}  // namespace vesko::service
