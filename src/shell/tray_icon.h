// The tray icon's pictures: one shape, drawn once, recoloured for the theme, the signed-in state
// and what is under way (a dot in the corner while recording or transcribing). Pure pixels here;
// the tray writes them out as PNG files for the desktop's tray host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "records/settings.h"

namespace vesko::shell {

// 0 idle, 1 busy (recording a dictation or taking notes), 2 transcribing.
enum class TrayIconState : std::uint8_t { idle = 0, busy = 1, transcribing = 2 };

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Straight (not premultiplied) RGBA, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

Rgb theme_colour(Theme theme);

// The icon's shape: only the alpha channel of the picture counts. Drawn on first use and kept
// for the life of the process.
const RgbaImage& tray_shape();

// `shape` recoloured; the picture has the shape's size.
RgbaImage render_tray_icon(const RgbaImage& shape, TrayIconState state, bool signed_in,
                           Theme theme);
// The same over tray_shape().
RgbaImage render_tray_icon(TrayIconState state, bool signed_in, Theme theme);

// A file name (without extension) that differs exactly where the pictures differ, so a tray
// host that caches pictures by name never shows a stale one.
std::string tray_icon_name(TrayIconState state, bool signed_in, Theme theme);

Result<std::string> encode_png(const RgbaImage& image);

}  // namespace vesko::shell
