// The tray's rules without a desktop: which texts, enabled states, menu entries and pictures
// follow from which states, and what each menu item does.
#include "shell/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include <algorithm>
#include <future>
#include <map>
#include <set>

#include "shell/tray_icon.h"
#include "tray_fake_target.h"

namespace vesko::shell {
namespace {

using namespace std::chrono_literals;

// Channels are int rather than bytes so that a failed comparison prints them as numbers instead of
// characters, and so that expected values can be written as plain braces.
struct Pixel {
  int r, g, b, a;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};

// GoogleTest finds this operator through the namespace of Pixel and uses it to print both sides of
// a failed EXPECT_EQ.
std::ostream& operator<<(std::ostream& os, const Pixel& p) {
  return os << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

// Pixels lie row by row with four bytes each and no padding, so (48, 48) in a picture 64 wide
// starts at byte (48 * 64 + 48) * 4 = 12480. The caller must keep x and y inside the picture, as
// nothing here checks them.
Pixel pixel_at(const RgbaImage& image, int x, int y) {
  const std::size_t i = (std::size_t(y) * std::size_t(image.width) + std::size_t(x)) * 4;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]};
}

// Every byte is 255, so the shape is white and fully opaque. Any other colour or a lower alpha in
// a rendered result therefore comes from the renderer, not from the shape.
RgbaImage opaque_shape(int size) {
  return {size, size, std::vector<std::uint8_t>(std::size_t(size) * size * 4, 255)};
}

// ---- Pictures ----

TEST(TrayIcon, ShapeIsAMicrophoneOnAClearGround) {
  const RgbaImage& shape = tray_shape();
  // The size is asserted, not just expected, because the samples below go up to (63, 63) and would
  // index past the end of a smaller picture.
  ASSERT_EQ(shape.width, 64);
  ASSERT_EQ(shape.height, 64);
  EXPECT_EQ(pixel_at(shape, 32, 15).a, 255);  // the capsule
  EXPECT_EQ(pixel_at(shape, 32, 50).a, 255);  // the stem
  EXPECT_EQ(pixel_at(shape, 0, 0).a, 0);
  EXPECT_EQ(pixel_at(shape, 63, 63).a, 0);
  EXPECT_EQ(pixel_at(shape, 4, 30).a, 0);  // beside the cradle
}

TEST(TrayIcon, RecoloursTheShapeByStateAccountAndTheme) {
  // A fully opaque 64 x 64 shape: (10, 10) is far from the dot, (48, 48) its centre and
  // (60, 48) inside the clear ring around it.
  const RgbaImage shape = opaque_shape(64);
  // One rendering and the colours expected at three sample points. When idle there is no dot, so
  // the three are equal; with a dot, the centre takes the dot's colour and the ring has alpha 0.
  struct Case {
    TrayIconState state;
    bool signed_in;
    Theme theme;
    Pixel far, centre, ring;
  };
  // The clear ring keeps the shape's red, green and blue and loses just its alpha, as in {207, 74,
  // 48, 0}. The faded rows expect alpha 102 because 255 * 0.4 = 102.
  const Case cases[] = {
      {TrayIconState::idle,
       true,
       Theme::counsel,
       {59, 138, 168, 255},
       {59, 138, 168, 255},
       {59, 138, 168, 255}},
      {TrayIconState::idle,
       true,
       Theme::pop,
       {91, 94, 242, 255},
       {91, 94, 242, 255},
       {91, 94, 242, 255}},
      // Signed out and idle: grey whatever the theme, at 40 % of the shape's alpha.
      {TrayIconState::idle,
       false,
       Theme::ink,
       {140, 140, 140, 102},
       {140, 140, 140, 102},
       {140, 140, 140, 102}},
      {TrayIconState::busy,
       true,
       Theme::ink,
       {207, 74, 48, 255},
       {229, 72, 77, 255},
       {207, 74, 48, 0}},
      {TrayIconState::busy,
       true,
       Theme::signal,
       {128, 128, 128, 255},
       {255, 90, 31, 255},
       {128, 128, 128, 0}},
      // A dot shows the theme's colour even when nobody is signed in, and nothing is faded.
      {TrayIconState::transcribing,
       false,
       Theme::counsel,
       {59, 138, 168, 255},
       {245, 165, 36, 255},
       {59, 138, 168, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << int(c.state) << " signed in " << c.signed_in
                                      << " theme " << to_string(c.theme));
    const RgbaImage out = render_tray_icon(shape, c.state, c.signed_in, c.theme);
    ASSERT_EQ(out.width, 64);
    ASSERT_EQ(out.height, 64);
    EXPECT_EQ(pixel_at(out, 10, 10), c.far);
    EXPECT_EQ(pixel_at(out, 48, 48), c.centre);
    EXPECT_EQ(pixel_at(out, 60, 48), c.ring);
  }
}

TEST(TrayIcon, DotEdgeBlendsWithTheShapeAndScalesWithThePicture) {
  // At 4 x 4 the dot's soft edge overlaps the ring's: the pixel (2, 2) is part dot, part shape.
  const RgbaImage out = render_tray_icon(opaque_shape(4), TrayIconState::busy, true, Theme::ink);
  // The dot covers about 0.64 of this pixel. Red goes from the shape's 207 towards the dot's 229
  // by 0.64 * 22, giving 221, and blue from 48 towards 77 gives 67. Alpha is 0.64 * 255, about
  // 163, so the shape adds no opacity of its own here.
  EXPECT_EQ(pixel_at(out, 2, 2), (Pixel{221, 73, 67, 163}));
  EXPECT_EQ(pixel_at(out, 0, 0), (Pixel{207, 74, 48, 255}));
}

TEST(TrayIcon, SemiTransparentShapeKeepsItsAlpha) {
  RgbaImage shape = opaque_shape(64);
  // Alpha is the fourth byte of each pixel, so the loop starts at 3 and steps by 4, leaving the
  // colours alone.
  for (std::size_t i = 3; i < shape.pixels.size(); i += 4) shape.pixels[i] = 100;
  EXPECT_EQ(pixel_at(render_tray_icon(shape, TrayIconState::idle, true, Theme::ink), 5, 5),
            (Pixel{207, 74, 48, 100}));
  // Fading multiplies the alpha the shape already has: 40 % of 100 is 40, not the 102 that a fully
  // opaque shape gets.
  EXPECT_EQ(pixel_at(render_tray_icon(shape, TrayIconState::idle, false, Theme::ink), 5, 5),
            (Pixel{140, 140, 140, 40}));
}

// The two loops together demand a one-to-one match between names and pictures over 3 states * 2
// account states * 4 themes = 24 combinations. The first catches one name used for two pictures,
// which would let a picture stored under that name stand for the wrong state. The second catches
// one picture under two names.
TEST(TrayIcon, NamesDifferWhereverPicturesDiffer) {
  std::map<std::string, std::vector<std::uint8_t>> by_name;
  for (auto state : {TrayIconState::idle, TrayIconState::busy, TrayIconState::transcribing}) {
    for (bool signed_in : {false, true}) {
      for (auto theme : {Theme::ink, Theme::pop, Theme::signal, Theme::counsel}) {
        const auto name = tray_icon_name(state, signed_in, theme);
        const auto pixels = render_tray_icon(state, signed_in, theme).pixels;
        // emplace leaves an existing entry alone and returns it, so a name met again is compared
        // with the pixels first stored under it. Shared names are expected: idle and signed out is
        // the same grey in each theme.
        auto [it, added] = by_name.emplace(name, pixels);
        EXPECT_TRUE(added || it->second == pixels) << name << " names two pictures";
      }
    }
  }
  std::set<std::vector<std::uint8_t>> pictures;
  for (const auto& [name, pixels] : by_name) {
    // The set refuses a picture it already holds, so second is false when an earlier name had the
    // same pixels. The grey signed-out icon must therefore have one name for the four themes, not
    // four.
    EXPECT_TRUE(pictures.insert(pixels).second) << name << " repeats another name's picture";
  }
}

TEST(TrayIcon, PngKeepsEveryPixel) {
  // A busy picture is a demanding sample: it has opaque parts, the dot's soft edge and a ring
  // whose colour lies under alpha 0. PNG stores colour apart from alpha, so even the ring's hidden
  // colour has to come back unchanged.
  const RgbaImage image = render_tray_icon(TrayIconState::busy, true, Theme::signal);
  auto png = encode_png(image);
  ASSERT_TRUE(png) << png.error();
  // The \x89 escape ends at P because P is no hex digit, so the literal is the four bytes that
  // open a PNG signature.
  ASSERT_EQ(png->substr(0, 4), "\x89PNG");

  std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(gdk_pixbuf_loader_new(),
                                                                     g_object_unref);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png->data()),
                                      png->size(), nullptr));
  // Closing tells the loader that no more data follows, and it fails if the picture is incomplete.
  // It has to come before the decoded picture is read.
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader.get(), nullptr));
  // The loader owns this pixbuf, so it is not unreferenced here and is valid just as long as the
  // loader lives.
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  ASSERT_NE(decoded, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_width(decoded), 64);
  ASSERT_EQ(gdk_pixbuf_get_height(decoded), 64);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(decoded));
  const int stride = gdk_pixbuf_get_rowstride(decoded);
  const guchar* data = gdk_pixbuf_read_pixels(decoded);
  // Rows are compared one at a time because a pixbuf may pad each row: its stride can exceed 64 *
  // 4 = 256 bytes, while the rows of image.pixels follow each other directly.
  for (int y = 0; y < 64; ++y) {
    ASSERT_TRUE(std::equal(data + y * stride, data + y * stride + 64 * 4,
                           image.pixels.begin() + y * 64 * 4))
        << "row " << y;
  }

  // An image with no pixels must come back as an error rather than as an empty or broken PNG.
  EXPECT_FALSE(encode_png(RgbaImage{}));
}

// ---- Texts ----

TEST(TrayRules, StatusLineByDictationAndNoteSession) {
  // The inputs are the dictation status and whether a note session runs; the outputs are the menu
  // line, the icon state and the short word that the tooltip shows after "Vesko: ".
  struct Case {
    DictationStatus status;
    bool notes;
    std::string text;
    TrayIconState icon;
    std::string_view word;
  };
  // Dictation outranks notes: the notes flag changes the result when the status is idle and makes
  // no difference while recording or transcribing. The hotkey appears in the ready text alone.
  const Case cases[] = {
      {DictationStatus::idle, false, "Ready (Ctrl+Shift+Space)", TrayIconState::idle, "ready"},
      {DictationStatus::idle, true, "● Taking notes…", TrayIconState::busy, "taking notes"},
      {DictationStatus::recording, false, "● Recording…", TrayIconState::busy, "recording"},
      {DictationStatus::recording, true, "● Recording…", TrayIconState::busy, "recording"},
      {DictationStatus::transcribing, false, "Transcribing…", TrayIconState::transcribing,
       "transcribing"},
      {DictationStatus::transcribing, true, "Transcribing…", TrayIconState::transcribing,
       "transcribing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto line = tray_status_line(c.status, c.notes, "Ctrl+Shift+Space");
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.icon, c.icon);
    EXPECT_EQ(line.word, c.word);
  }
}

// ---- The tray over a fake desktop ----

// The menu as a list of ids ("-" for a separator) and the items' texts and states.
class FakeView final : public TrayView {
 public:
  struct Item {
    std::string text;
    bool enabled;
  };

  // Each item goes into the map, but just those marked in_menu go into the menu list, so the texts
  // of "update" and "pill" can be checked while they are out of the menu. Separators have no id
  // and get "-1", "-2" in build order, since map keys must be unique.
  explicit FakeView(const TrayBuild& build) : picture(build.picture), tooltip(build.tooltip) {
    int separators = 0;
    for (const auto& item : build.items) {
      const std::string id = item.id.empty() ? "-" + std::to_string(++separators) : item.id;
      items[id] = {item.text, item.enabled};
      if (item.in_menu) menu.push_back(id);
    }
  }

  void set_picture(const TrayPicture& p) override { picture = p; }
  void set_tooltip(const std::string& text) override { tooltip = text; }
  void set_item(std::string_view id, const std::string& text, bool enabled) override {
    // at() throws for an id that was not part of the build, so a misspelt id fails the test
    // instead of quietly adding an item.
    items.at(std::string(id)) = {text, enabled};
  }
  void set_item_text(std::string_view id, const std::string& text) override {
    items.at(std::string(id)).text = text;
  }
  void insert_item(std::string_view id, std::size_t position) override {
    // A position past the end is cut to the end. Duplicates are not filtered: if the tray inserted
    // an item that is already there, it would show twice in the list and the menu comparisons
    // would fail.
    menu.insert(menu.begin() + std::ptrdiff_t(std::min(position, menu.size())), std::string(id));
  }
  // Removing an id that is not in the menu does nothing. The item's text and state stay in the map
  // for a later insert.
  void remove_item(std::string_view id) override { std::erase(menu, std::string(id)); }
  // The index counts separators too, and nullopt means that the item is out of the menu, which
  // differs from index 0.
  std::optional<std::size_t> position_of(std::string_view id) const override {
    auto it = std::find(menu.begin(), menu.end(), id);
    if (it == menu.end()) return std::nullopt;
    return std::size_t(it - menu.begin());
  }
  bool shown() const override { return host; }

  std::vector<std::string> menu;
  std::map<std::string, Item> items;
  TrayPicture picture;
  std::string tooltip;
  // Set by a test to play a tray host taking or dropping the icon. The tray hears of it when the
  // test then calls on_shown_changed().
  bool host = false;
};

using ::vesko::testing::FakeTarget;

// Puts emitted events into the target's call list, so their order against the calls shows.
class CallEmitter final : public Emitter {
 public:
  // Keeps a reference, so the list must outlive the emitter.
  explicit CallEmitter(std::vector<std::string>& calls) : calls_(calls) {}
  void emit_raw(std::string_view name, unsigned windows, std::string payload) override {
    // The window mask is reduced to "to all" or "to some", so an expectation tells a broadcast
    // from an event for chosen windows but not which windows those are.
    calls_.push_back("emit " + std::string(name) + " " + payload +
                     (windows == kAllWindows ? " to all" : " to some"));
  }

 private:
  std::vector<std::string>& calls_;
};

class TrayTest : public ::testing::Test {
 protected:
  // These values must be in place before build(), which passes the settings and the token to the
  // tray as its starting state. A test that wants another start changes them first, as the
  // signed-out one does.
  void SetUp() override {
    target.settings.username = "ada";
    target.settings.hotkey = "Alt+F9";
    target.settings.theme = Theme::ink;
  }

  void build() {
    // The factory keeps a plain pointer to the view before handing over ownership, which lets a
    // test look inside what the tray now owns. The last argument runs each job at once on the
    // calling thread, so effects can be checked right after a call without a main loop.
    auto made = Tray::build(
        target, emitter,
        [this](TrayBuild b, TrayViewEvents& e) -> Result<std::unique_ptr<TrayView>> {
          events = &e;
          auto v = std::make_unique<FakeView>(b);
          view = v.get();
          return std::unique_ptr<TrayView>(std::move(v));
        },
        {target.settings, target.token}, [](std::function<void()> job) { job(); });
    ASSERT_TRUE(made) << made.error();
    tray = std::move(made).value();
  }

  // Looks in the map and not in the menu, so it also answers for items that are currently taken
  // out.
  std::string text(const std::string& id) const { return view->items.at(id).text; }
  bool enabled(const std::string& id) const { return view->items.at(id).enabled; }
  // A pixel of the capsule, clear of the dot.
  Pixel body() const { return pixel_at(view->picture.image, 32, 15); }
  // The dot's centre. With no dot the microphone is clear at this point, so alpha 0 here means
  // that no dot was drawn.
  Pixel dot() const { return pixel_at(view->picture.image, 48, 48); }

  // Order matters: emitter refers to target.calls, and the tray is given both, so tray is declared
  // last and destroyed first.
  FakeTarget target;
  CallEmitter emitter{target.calls};
  // What the icon reports, as the desktop would report it.
  void on_menu(std::string_view id) { events->on_tray_menu(id); }
  void on_shown_changed() { events->on_tray_shown_changed(); }

  TrayViewEvents* events = nullptr;
  // Owned by the tray; valid from build() until tray is destroyed.
  FakeView* view = nullptr;
  std::unique_ptr<Tray> tray;
};

using Menu = std::vector<std::string>;

TEST_F(TrayTest, BuildMakesNineEntriesWithAccountAndReadyLines) {
  build();
  // Seven items and two separators. "update" and "pill" already exist with their texts, as the
  // checks below show, but wait outside the menu until a refresh puts them in.
  EXPECT_EQ(view->menu,
            (Menu{"account", "status", "-1", "open", "notes", "settings", "setup", "-2", "quit"}));
  EXPECT_EQ(text("account"), "Signed in as ada");
  EXPECT_EQ(text("status"), "Ready (Alt+F9)");
  EXPECT_EQ(text("open"), "Open Vesko");
  EXPECT_EQ(text("notes"), "Take notes");
  EXPECT_EQ(text("settings"), "Settings…");
  EXPECT_EQ(text("setup"), "Setup guide…");
  EXPECT_EQ(text("quit"), "Quit Vesko");
  EXPECT_EQ(text("update"), "Update Vesko");
  EXPECT_EQ(text("pill"), "Show the recording pill");
  EXPECT_FALSE(enabled("account"));
  EXPECT_FALSE(enabled("status"));
  for (const char* id : {"open", "notes", "settings", "setup", "quit", "update", "pill"}) {
    EXPECT_TRUE(enabled(id)) << id;
  }
  // The bare name stands until a status or account change adds a word, such as "Vesko: ready".
  EXPECT_EQ(view->tooltip, "Vesko");
  EXPECT_EQ(body(), (Pixel{207, 74, 48, 255}));
}

// The pages say where Vesko is when no tray host shows the icon, so each change reaches them.
TEST_F(TrayTest, AHostTakingTheIconOrLettingItGoIsToldToTheMainWindow) {
  build();
  EXPECT_FALSE(tray->shown());
  // The host flag is changed before the report, because the event's payload has to carry the new
  // state.
  view->host = true;
  on_shown_changed();
  EXPECT_TRUE(tray->shown());
  view->host = false;
  on_shown_changed();
  EXPECT_EQ(target.calls, (std::vector<std::string>{"emit tray-shown true to some",
                                                    "emit tray-shown false to some"}));
}

TEST_F(TrayTest, BuildWithoutTokenOrUserShowsSignedOut) {
  target.settings.username.reset();
  target.token = false;
  build();
  // The theme is still ink, yet the icon is grey at alpha 102, so being signed out overrides the
  // theme while idle.
  EXPECT_EQ(text("account"), "Not signed in");
  EXPECT_EQ(body(), (Pixel{140, 140, 140, 102}));
}

TEST_F(TrayTest, BuildFailureIsReturned) {
  // Calls Tray::build directly because the fixture's build() asserts success. The factory's error
  // must come out word for word.
  auto made = Tray::build(
      target, emitter,
      [](TrayBuild, TrayViewEvents&) -> Result<std::unique_ptr<TrayView>> {
        return err("The tray icon could not be made.");
      },
      {target.settings, target.token}, [](std::function<void()> job) { job(); });
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "The tray icon could not be made.");
}

TEST_F(TrayTest, SigningOutFadesTheIconAndSigningInRestoresIt) {
  build();
  target.token = false;
  // An account change redraws the icon and also rewrites the tooltip, which moves from "Vesko" to
  // "Vesko: ready".
  tray->set_tray_account(std::nullopt);
  EXPECT_EQ(text("account"), "Not signed in");
  EXPECT_EQ(body(), (Pixel{140, 140, 140, 102}));
  EXPECT_EQ(view->tooltip, "Vesko: ready");

  target.token = true;
  tray->set_tray_account("grace");
  // settings.username is still "ada" here, so the account line follows the argument and not the
  // stored settings.
  EXPECT_EQ(text("account"), "Signed in as grace");
  EXPECT_EQ(body(), (Pixel{207, 74, 48, 255}));
}

TEST_F(TrayTest, AccountChangeKeepsTheCurrentStatus) {
  build();
  // The status changes in the target alone, with no set_tray_status call. The new line and dot
  // show that an account change reads the current status again instead of reusing the one from the
  // build.
  target.status = DictationStatus::transcribing;
  tray->set_tray_account("ada");
  EXPECT_EQ(text("status"), "Transcribing…");
  EXPECT_EQ(dot(), (Pixel{245, 165, 36, 255}));
}

TEST_F(TrayTest, DictationDuringNotesShowsRecordingThenTakingNotes) {
  build();
  target.pill = {true, true};
  // target.status stays idle throughout, so what is shown comes from the argument of
  // set_tray_status, while the note session is read from target.pill.
  tray->set_tray_status(DictationStatus::recording);
  EXPECT_EQ(text("status"), "● Recording…");
  EXPECT_EQ(view->tooltip, "Vesko: recording");
  EXPECT_EQ(dot(), (Pixel{229, 72, 77, 255}));

  tray->set_tray_status(DictationStatus::idle);
  EXPECT_EQ(text("status"), "● Taking notes…");
  EXPECT_EQ(view->tooltip, "Vesko: taking notes");
  EXPECT_EQ(dot(), (Pixel{229, 72, 77, 255}));

  target.pill = {};
  tray->set_tray_status(DictationStatus::idle);
  EXPECT_EQ(text("status"), "Ready (Alt+F9)");
  EXPECT_EQ(dot(), (Pixel{207, 74, 48, 0}));  // no dot: the shape is clear there
}

TEST_F(TrayTest, StatusReadsTheCurrentHotkey) {
  build();
  // The tray must not keep the hotkey it was built with: the next status change reads the settings
  // again and rebuilds the ready line.
  target.settings.hotkey = "Ctrl+Alt+D";
  tray->set_tray_status(DictationStatus::idle);
  EXPECT_EQ(text("status"), "Ready (Ctrl+Alt+D)");
}

TEST_F(TrayTest, ThemeChangeRecoloursAtTheNextRefresh) {
  build();
  // Set in the target as well as passed below, because refresh_tray_notes_items takes no status
  // and the dot has to survive that refresh.
  target.status = DictationStatus::recording;
  tray->set_tray_status(DictationStatus::recording);
  EXPECT_EQ(dot(), (Pixel{229, 72, 77, 255}));

  target.settings.theme = Theme::signal;
  tray->refresh_tray_notes_items();
  EXPECT_EQ(body(), (Pixel{128, 128, 128, 255}));
  EXPECT_EQ(dot(), (Pixel{255, 90, 31, 255}));
}

TEST_F(TrayTest, ErrorTooltipLastsUntilTheNextStatusChange) {
  build();
  tray->set_tray_tooltip("The service can't be reached.");
  EXPECT_EQ(view->tooltip, "Vesko: The service can't be reached.");
  tray->set_tray_tooltip(std::nullopt);
  EXPECT_EQ(view->tooltip, "Vesko");

  tray->set_tray_tooltip("The service can't be reached.");
  // The status is idle before and after, yet the call still clears the error text, so an unchanged
  // status must not be skipped as a repeat.
  tray->set_tray_status(DictationStatus::idle);
  EXPECT_EQ(view->tooltip, "Vesko: ready");
}

TEST_F(TrayTest, UpdateItemGoesAfterTheStatusLineOnceAndLeavesWithoutText) {
  build();
  tray->refresh_tray_update_item(TrayUpdateText{"Update to 1.2.0", true});
  const Menu with_update{"account", "status",   "update", "-1", "open",
                         "notes",   "settings", "setup",  "-2", "quit"};
  EXPECT_EQ(view->menu, with_update);
  EXPECT_EQ(text("update"), "Update to 1.2.0");
  EXPECT_TRUE(enabled("update"));

  tray->refresh_tray_update_item(TrayUpdateText{"Downloading 1.2.0 (40%)", false});
  // A second progress text must change the item in place. Inserting again would put "update" in
  // the menu twice, which the comparison with with_update would show.
  tray->refresh_tray_update_item(TrayUpdateText{"Downloading 1.2.0 (80%)", false});
  EXPECT_EQ(view->menu, with_update);
  EXPECT_EQ(text("update"), "Downloading 1.2.0 (80%)");
  EXPECT_FALSE(enabled("update"));

  tray->refresh_tray_update_item(std::nullopt);
  // The second removal finds nothing to remove and must leave the menu as it is.
  tray->refresh_tray_update_item(std::nullopt);
  EXPECT_EQ(view->menu,
            (Menu{"account", "status", "-1", "open", "notes", "settings", "setup", "-2", "quit"}));

  tray->refresh_tray_update_item(TrayUpdateText{"Update failed, try again", true});
  EXPECT_EQ(view->menu, with_update);
  EXPECT_EQ(text("update"), "Update failed, try again");
}

TEST_F(TrayTest, PillItemFollowsTheSessionAndThePillWindow) {
  build();
  // A session starts with its pill shown: only the notes line changes.
  target.pill = {true, true};
  tray->refresh_tray_notes_items();
  EXPECT_EQ(text("notes"), "Stop taking notes");
  EXPECT_EQ(text("status"), "● Taking notes…");
  EXPECT_FALSE(view->position_of("pill"));

  // The pill is hidden: the item follows the notes line, once however often it refreshes.
  target.pill = {true, false};
  // The update item goes in first and shifts what follows by one, so this also checks that the
  // pill item is placed by where "notes" stands and not at a fixed index.
  tray->refresh_tray_update_item(TrayUpdateText{"Update to 1.2.0", true});
  tray->refresh_tray_notes_items();
  tray->refresh_tray_notes_items();
  EXPECT_EQ(view->menu, (Menu{"account", "status", "update", "-1", "open", "notes", "pill",
                              "settings", "setup", "-2", "quit"}));

  // Clicking it asks for the pill; the pill's refresh then takes the item away.
  on_menu("pill");
  // The fake target just records the request and leaves its pill state alone, so the test sets the
  // new state itself before the next refresh.
  EXPECT_EQ(target.calls, (Menu{"force pill"}));
  target.pill = {true, true};
  tray->refresh_tray_notes_items();
  EXPECT_FALSE(view->position_of("pill"));

  // Hidden again, then the session ends.
  target.pill = {true, false};
  tray->refresh_tray_notes_items();
  // Counting from 0: account, status, update, the first separator, open, notes, then pill at 6.
  // Without the update item it would be 5.
  EXPECT_EQ(view->position_of("pill"), 6u);
  target.pill = {};
  tray->refresh_tray_notes_items();
  EXPECT_FALSE(view->position_of("pill"));
  EXPECT_EQ(text("notes"), "Take notes");
  EXPECT_EQ(text("status"), "Ready (Alt+F9)");
}

TEST_F(TrayTest, MenuItemsDoTheirActions) {
  build();
  struct Case {
    std::string id;
    Menu calls;
  };
  // For settings and setup the window is shown before the event is sent, and the shared call list
  // proves that order. "pill" and "update" are out of the menu here but still act, since on_menu
  // passes the id straight to the tray. Ids with no action, known or not, leave the list empty.
  const Case cases[] = {
      {"open", {"show main"}},
      {"notes", {"toggle notes"}},
      {"pill", {"force pill"}},
      {"settings", {"show main", "emit show-settings null to all"}},
      {"setup", {"show main", "emit show-setup null to all"}},
      {"update", {"show main", "update now"}},
      {"quit", {"quit"}},
      {"account", {}},
      {"status", {}},
      {"something-else", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Calls and emitted events share this list, so one clear removes both kinds left by the case
    // before.
    target.calls.clear();
    on_menu(c.id);
    EXPECT_EQ(target.calls, c.calls);
  }
}

}  // namespace
}  // namespace vesko::shell
