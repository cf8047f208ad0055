/*
 * Draws one microphone silhouette with cairo and turns it into a coloured picture for each state,
 * a name to file that picture under, and PNG bytes. Only the silhouette's alpha is used: the
 * renderer takes the colour from the theme or the signed-out grey, then cuts a ring and sets a dot
 * into the corner when the state calls for one. Naming and rendering are separate calls that must
 * agree on which inputs change the picture. The silhouette is the only state kept between calls.
 */
#include "shell/tray_icon.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "base/panic.h"

namespace vesko::shell {
namespace {

// The coordinates in draw_shape are written for a 64 by 64 grid, so changing this number alone
// crops or pads the shape instead of scaling it.
constexpr int kShapeSize = 64;
constexpr Rgb kSignedOutGrey{140, 140, 140};
constexpr Rgb kRecordingDot{229, 72, 77};
constexpr Rgb kRecordingDotOnSignal{255, 90, 31};  // the signal theme is grey: a warmer red
constexpr Rgb kTranscribingDot{245, 165, 36};
constexpr double kSignedOutFade = 0.4;

// Rounds to the nearest whole number and clamps before the cast, so an out-of-range value can't
// wrap around.
std::uint8_t to_byte(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// A microphone: a capsule on a cradle, a stem and a foot. Thick strokes, so it stays legible
// when the host scales it down to 16 or 22 pixels, and the lower right corner is left light
// because the dot covers it.
RgbaImage draw_shape() {
  using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
  using CairoPtr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_A8, kShapeSize, kShapeSize),
                     cairo_surface_destroy);
  CairoPtr cr(cairo_create(surface.get()), cairo_destroy);
  cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);

  const double left = 22, top = 4, width = 20, height = 34, radius = 10;
  cairo_new_sub_path(cr.get());
  // The radius is half the width, so both ends are half circles; cairo joins the arcs with the
  // straight sides.
  cairo_arc(cr.get(), left + width - radius, top + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr.get(), left + width - radius, top + height - radius, radius, 0, M_PI / 2);
  cairo_arc(cr.get(), left + radius, top + height - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr.get(), left + radius, top + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr.get());
  cairo_fill(cr.get());

  cairo_set_line_width(cr.get(), 4.5);
  cairo_set_line_cap(cr.get(), CAIRO_LINE_CAP_ROUND);
  cairo_new_path(cr.get());
  // With y pointing down, 0 to pi is the lower half circle: from (49, 27) through (32, 44), where
  // the stem starts, to (15, 27).
  cairo_arc(cr.get(), 32, 27, 17, 0, M_PI);
  cairo_stroke(cr.get());
  cairo_move_to(cr.get(), 32, 44);
  cairo_line_to(cr.get(), 32, 56);
  cairo_stroke(cr.get());
  cairo_move_to(cr.get(), 22, 58);
  cairo_line_to(cr.get(), 42, 58);
  cairo_stroke(cr.get());

  // A cairo context keeps its first error and ignores later drawing, so one check here covers
  // every call above.
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
    fatal(std::string("the tray picture could not be drawn: ") +
          cairo_status_to_string(cairo_status(cr.get())));
  }
  // Cairo must finish pending drawing before its pixel memory is read directly.
  cairo_surface_flush(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());

  RgbaImage shape{kShapeSize, kShapeSize,
                  std::vector<std::uint8_t>(std::size_t{kShapeSize} * kShapeSize * 4, 0)};
  for (int y = 0; y < kShapeSize; ++y) {
    for (int x = 0; x < kShapeSize; ++x) {
      // Rows are stepped by cairo's stride, which may exceed the width. Colour bytes stay 0.
      shape.pixels[(std::size_t(y) * kShapeSize + x) * 4 + 3] = data[y * stride + x];
    }
  }
  return shape;
}

}  // namespace

Rgb theme_colour(Theme theme) {
  switch (theme) {
    case Theme::ink:
      return {207, 74, 48};
    case Theme::pop:
      return {91, 94, 242};
    case Theme::signal:
      return {128, 128, 128};
    case Theme::counsel:
      break;
  }
  return {59, 138, 168};
}

// The static is initialised once even when several threads call at the same time.
const RgbaImage& tray_shape() {
  static const RgbaImage shape = draw_shape();
  return shape;
}

RgbaImage render_tray_icon(const RgbaImage& shape, TrayIconState state, bool signed_in,
                           Theme theme) {
  // Signed out fades only the idle picture; a busy or transcribing one keeps its theme colour.
  const bool faded = state == TrayIconState::idle && !signed_in;
  const Rgb base = faded ? kSignedOutGrey : theme_colour(theme);
  std::optional<Rgb> dot;
  if (state == TrayIconState::busy) {
    dot = theme == Theme::signal ? kRecordingDotOnSignal : kRecordingDot;
  } else if (state == TrayIconState::transcribing) {
    dot = kTranscribingDot;
  }

  // The dot sits in the lower right corner with a clear ring around it; both scale with the
  // picture's width.
  const double w = shape.width;
  const double centre = 0.76 * w;
  const double dot_radius = 0.17 * w;
  const double gap_radius = 0.17 * w + 0.05 * w;

  RgbaImage out{shape.width, shape.height, std::vector<std::uint8_t>(shape.pixels.size(), 0)};
  const std::size_t count = std::size_t(shape.width) * std::size_t(shape.height);
  for (std::size_t i = 0; i < count; ++i) {
    const double x = double(i % std::size_t(shape.width));
    const double y = double(i / std::size_t(shape.width));
    double a = shape.pixels[i * 4 + 3] / 255.0;
    double colour[3] = {double(base.r), double(base.g), double(base.b)};
    if (dot) {
      // Distance is measured from the pixel's middle. At width 64 the centre is 48.64, the dot's
      // radius 10.88 and the ring's 14.08; f and g each ramp over one pixel to soften the edges.
      const double d = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
      const double f = std::clamp(dot_radius - d + 0.5, 0.0, 1.0);
      const double g = std::clamp(d - gap_radius + 0.5, 0.0, 1.0);
      a *= g;
      // With f above 0, alpha is too, so the division below is defined. Dot and shape mix only in
      // pictures narrower than 20 pixels, where the two soft edges overlap.
      if (f > 0) {
        const double alpha = f + a * (1 - f);
        const double dots[3] = {double(dot->r), double(dot->g), double(dot->b)};
        for (int c = 0; c < 3; ++c) {
          colour[c] =
              std::clamp(std::round((f * dots[c] + (1 - f) * a * colour[c]) / alpha), 0.0, 255.0);
        }
        a = alpha;
      }
    }
    std::uint8_t alpha = to_byte(255 * a);
    // Full alpha 255 becomes 102.
    if (faded) alpha = to_byte(alpha * kSignedOutFade);
    out.pixels[i * 4 + 0] = static_cast<std::uint8_t>(colour[0]);
    out.pixels[i * 4 + 1] = static_cast<std::uint8_t>(colour[1]);
    out.pixels[i * 4 + 2] = static_cast<std::uint8_t>(colour[2]);
    out.pixels[i * 4 + 3] = alpha;
  }
  return out;
}

RgbaImage render_tray_icon(TrayIconState state, bool signed_in, Theme theme) {
  return render_tray_icon(tray_shape(), state, signed_in, theme);
}

// The signed-out test must match `faded` in render_tray_icon, or two different pictures could
// share a name.
std::string tray_icon_name(TrayIconState state, bool signed_in, Theme theme) {
  // Signed out and idle, the picture is the same grey whatever the theme.
  if (state == TrayIconState::idle && !signed_in) return "vesko-tray-signed-out";
  std::string name = "vesko-tray-" + std::string(to_string(theme));
  switch (state) {
    case TrayIconState::idle:
      return name + "-idle";
    case TrayIconState::busy:
      return name + "-busy";
    case TrayIconState::transcribing:
      break;
  }
  return name + "-transcribing";
}

Result<std::string> encode_png(const RgbaImage& image) {
  // The size check keeps the encoder from reading past the end of the pixels.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4) {
    return err("The tray picture has no pixels to write.");
  }
  // The pixbuf borrows the pixels without copying or freeing them, so `image` must outlive it.
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(
      gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                               image.height, image.width * 4, nullptr, nullptr),
      g_object_unref);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", &error, nullptr)) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return err("The tray picture could not be encoded: " + text);
  }
  // PNG data contains zero bytes, so the length is passed explicitly.
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

}  // namespace vesko::shell
