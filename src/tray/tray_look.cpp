/*
 * Turns the projects' lights into what the tray shows: a rank for each light to pick the worst, a
 * Spanish tooltip built from counts, and a disc drawn in RGBA then reordered into ARGB for the bus
 * item. Every function is pure and shares no state.
 */
#include "tray/tray_look.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace quenvar::tray {

namespace {

struct Rgb {
  float red, green, blue;
};

// Verde, and any value the switch does not list, get the green after it.
Rgb base_colour(git::Light light) {
  switch (light) {
    case git::Light::Amarillo: return {239, 159, 39};
    case git::Light::Azul: return {55, 138, 221};
    case git::Light::Rojo: return {226, 75, 74};
    case git::Light::Gris: return {136, 135, 128};
    case git::Light::Verde: break;
  }
  return {29, 158, 117};
}

std::uint8_t to_byte(float value) {
  // std::round rounds halves away from zero.
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
}

}  // namespace

int light_rank(git::Light light) {
  switch (light) {
    case git::Light::Verde: return 0;
    case git::Light::Gris: return 1;
    case git::Light::Azul: return 2;
    case git::Light::Amarillo: return 3;
    case git::Light::Rojo: return 4;
  }
  // Any value outside the switch ranks with Verde.
  return 0;
}

git::Light worst_light(const std::vector<git::Light>& lights) {
  if (lights.empty()) return git::Light::Verde;
  git::Light worst = lights.front();
  for (std::size_t i = 1; i < lights.size(); ++i) {
    // With >=, for {Azul, Rojo, Rojo} the second Rojo is the one returned.
    if (light_rank(lights[i]) >= light_rank(worst)) worst = lights[i];
  }
  return worst;
}

std::string tray_tooltip(const std::vector<git::Light>& lights, std::size_t project_count) {
  if (project_count == 0) return fmt::format("{} · sin proyectos", kTrayTitle);
  const auto count = [&](git::Light light) { return std::ranges::count(lights, light); };
  const auto red = count(git::Light::Rojo);
  const auto yellow = count(git::Light::Amarillo);
  const auto blue = count(git::Light::Azul);
  // For 3 projects, one red and two yellow: "Quenvar · Preproducción · 3 proyectos · 1 requiere
  // atención · 2 con cambios sin subir".
  std::string text = fmt::format("{} · {} proyecto{}", kTrayTitle, project_count, project_count == 1 ? "" : "s");
  if (red > 0) text += fmt::format(" · {} requiere atención", red);
  if (yellow > 0) text += fmt::format(" · {} con cambios sin subir", yellow);
  if (blue > 0) text += fmt::format(" · {} con novedades", blue);
  // Grey lights are not counted: with nothing worse they only make the icon grey.
  if (red == 0 && yellow == 0 && blue == 0 && worst_light(lights) == git::Light::Verde) text += " · todo al día";
  return text;
}

IconImage tray_icon_image(git::Light light) {
  IconImage image{};
  const Rgb base = base_colour(light);
  for (int y = 0; y < kIconSide; ++y) {
    for (int x = 0; x < kIconSide; ++x) {
      // Distance from each pixel's centre to the image centre at (16, 16).
      const float dx = (static_cast<float>(x) + 0.5f) - 16.0f;
      const float dy = (static_cast<float>(y) + 0.5f) - 16.0f;
      const float d = std::sqrt(dx * dx + dy * dy);
      // 1 out to d = 14, falling linearly to 0 at d = 15: d = 14.5 gives 0.5 and alpha 128.
      const float coverage = std::clamp(15.0f - d, 0.0f, 1.0f);
      // Pixels outside the disc keep the zeroed bytes, fully transparent.
      if (coverage <= 0.0f) continue;
      const float core = std::clamp(5.5f - d, 0.0f, 1.0f);
      // core 1 makes white and core 0 the base colour; between them red 226 at core 0.5 gives 29 ×
      // 0.5 + 226 = 240.5, rounded to 241.
      const auto channel = [core](float c) { return to_byte((255.0f - c) * core + c); };
      const std::size_t at = (static_cast<std::size_t>(y) * kIconSide + static_cast<std::size_t>(x)) * 4;
      image[at] = channel(base.red);
      image[at + 1] = channel(base.green);
      image[at + 2] = channel(base.blue);
      image[at + 3] = to_byte(coverage * 255.0f);
    }
  }
  return image;
}

std::vector<std::uint8_t> to_argb_bytes(std::span<const std::uint8_t> rgba) {
  // Rounded down to whole pixels: 4097 input bytes give 4096, and the trailing byte is dropped.
  std::vector<std::uint8_t> argb(rgba.size() / 4 * 4);
  for (std::size_t at = 0; at + 3 < rgba.size(); at += 4) {
    argb[at] = rgba[at + 3];
    argb[at + 1] = rgba[at];
    argb[at + 2] = rgba[at + 1];
    argb[at + 3] = rgba[at + 2];
  }
  return argb;
}

}  // namespace quenvar::tray
