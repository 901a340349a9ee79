#pragma once
// What the notification-area icon shows, independent of how the desktop
// shows it: the worst light of the projects, the tooltip that counts them,
// the 32 × 32 disc drawn for a light, and the three items of its menu.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "git/status.hpp"

namespace quenvar::tray {

// The title the tooltip begins with: the same text as the main window's.
inline constexpr std::string_view kTrayTitle = "Quenvar · Preproducción";

// The menu, in its order: plain items, no separators, no shortcuts.
struct MenuItem {
  std::string_view id;
  std::string_view label;
};
inline constexpr std::string_view kMenuOpen = "open";
inline constexpr std::string_view kMenuRefresh = "refresh";
inline constexpr std::string_view kMenuQuit = "quit";
inline constexpr std::array<MenuItem, 3> kMenuItems{{
    {kMenuOpen, "Abrir Quenvar"},
    {kMenuRefresh, "Comprobar ahora"},
    {kMenuQuit, "Salir"},
}};

// The icon image: 32 × 32 pixels, red, green, blue and straight alpha, rows
// top to bottom.
inline constexpr int kIconSide = 32;
inline constexpr std::size_t kIconBytes = static_cast<std::size_t>(kIconSide) * kIconSide * 4;
using IconImage = std::array<std::uint8_t, kIconBytes>;

// How bad a light is: rojo, amarillo, azul, gris, verde from worst to best.
int light_rank(git::Light light);

// The worst of the lights; a later light of equal rank wins. Verde for none.
git::Light worst_light(const std::vector<git::Light>& lights);

// "{title} · sin proyectos", or the number of projects followed by the
// counts of red, yellow and blue lights (or "todo al día" when all is green).
std::string tray_tooltip(const std::vector<git::Light>& lights, std::size_t project_count);

// The disc of a light: its base colour out to radius 14 with a one-pixel soft
// edge, and a white core that fades into the colour between 4.5 and 5.5.
IconImage tray_icon_image(git::Light light);

// The same pixels as the desktop's notification area takes them: alpha, red,
// green, blue per pixel, in that byte order.
std::vector<std::uint8_t> to_argb_bytes(std::span<const std::uint8_t> rgba);

}  // namespace quenvar::tray
