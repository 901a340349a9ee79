// What the notification-area icon shows: the worst light, the tooltip that
// counts the projects, the disc drawn for a light, and the menu's items.
#include <gtest/gtest.h>

#include "tray/tray_look.hpp"

namespace quenvar::testing {
namespace {

using git::Light;

// One row of the table: the lights given, the project count passed on its own (so it may differ
// from the number of lights), the exact tooltip expected and the light the icon should take.
struct TooltipCase {
  std::vector<Light> lights;
  std::size_t projects;
  std::string tooltip;
  Light icon;
};

// Each row checks two functions. The tooltip comes from the lights plus the count, and worst_light
// from the lights alone. So an empty list gives Verde, and the last row still gives Rojo with a
// count of 0.
TEST(TrayLookTest, TooltipAndIconFollowTheLightsAndTheProjectCount) {
  const std::vector<TooltipCase> cases = {
      {{}, 0, "Quenvar · Preproducción · sin proyectos", Light::Verde},
      {{}, 1, "Quenvar · Preproducción · 1 proyecto · todo al día", Light::Verde},
      {{Light::Verde, Light::Rojo, Light::Amarillo},
       3,
       "Quenvar · Preproducción · 3 proyectos · 1 requiere atención · 1 con cambios sin subir",
       Light::Rojo},
      {{Light::Rojo, Light::Rojo}, 2, "Quenvar · Preproducción · 2 proyectos · 2 requiere atención", Light::Rojo},
      {{Light::Gris, Light::Gris}, 2, "Quenvar · Preproducción · 2 proyectos", Light::Gris},
      {{Light::Azul, Light::Gris}, 2, "Quenvar · Preproducción · 2 proyectos · 1 con novedades", Light::Azul},
      {{Light::Verde, Light::Verde}, 2, "Quenvar · Preproducción · 2 proyectos · todo al día", Light::Verde},
      {{Light::Verde}, 3, "Quenvar · Preproducción · 3 proyectos · todo al día", Light::Verde},
      // Every count at once, in its fixed order, whatever the order of the lights.
      {{Light::Azul, Light::Amarillo, Light::Rojo, Light::Azul, Light::Gris},
       5,
       "Quenvar · Preproducción · 5 proyectos · 1 requiere atención · 1 con cambios sin subir · 2 con novedades",
       Light::Rojo},
      // With no projects the lights are not looked at for the text.
      {{Light::Rojo}, 0, "Quenvar · Preproducción · sin proyectos", Light::Rojo},
  };
  for (const auto& c : cases) {
    // The tooltip differs on every row, so it names the failing case.
    SCOPED_TRACE(c.tooltip);
    EXPECT_EQ(tray::tray_tooltip(c.lights, c.projects), c.tooltip);
    EXPECT_EQ(tray::worst_light(c.lights), c.icon);
  }
}

TEST(TrayLookTest, TheWorstLightGoesRojoAmarilloAzulGrisVerde) {
  const std::vector<Light> best_to_worst = {Light::Verde, Light::Gris, Light::Azul, Light::Amarillo, Light::Rojo};
  // Every pair with the worse index at or after the better one is tried, a light against itself
  // included.
  for (std::size_t better = 0; better < best_to_worst.size(); ++better) {
    for (std::size_t worse = better; worse < best_to_worst.size(); ++worse) {
      const Light a = best_to_worst[better];
      const Light b = best_to_worst[worse];
      // Both argument orders must agree. For example, better=1 and worse=3 require both {Gris,
      // Amarillo} and {Amarillo, Gris} to give Amarillo.
      EXPECT_EQ(tray::worst_light({a, b}), b);
      EXPECT_EQ(tray::worst_light({b, a}), b);
    }
  }
}

// An expected pixel: column x, row y, and its four channel values.
struct Pixel {
  int x, y;
  std::array<int, 4> rgba;
};

std::array<int, 4> pixel_at(const tray::IconImage& image, int x, int y) {
  // The image is read as 32 pixels per row, four bytes each in r, g, b, a order. For example, (16,
  // 21) starts at (21*32+16)*4 = 2752.
  const std::size_t at = (static_cast<std::size_t>(y) * 32 + static_cast<std::size_t>(x)) * 4;
  return {image[at], image[at + 1], image[at + 2], image[at + 3]};
}

TEST(TrayLookTest, TheGreenDiscHasAWhiteCoreASoftEdgeAndATransparentOutside) {
  const auto image = tray::tray_icon_image(Light::Verde);
  // 32 by 32 pixels of four bytes make 4096, which the indexing in pixel_at depends on.
  ASSERT_EQ(image.size(), 4096u);
  // The points cover the centre (white, opaque), corners and far edges (fully transparent), and
  // spots nearer the rim.
  const std::vector<Pixel> pixels = {
      {15, 15, {255, 255, 255, 255}}, {16, 16, {255, 255, 255, 255}}, {0, 0, {0, 0, 0, 0}},
      {16, 0, {0, 0, 0, 0}},          {31, 16, {0, 0, 0, 0}},         {16, 1, {29, 158, 117, 125}},
      {16, 20, {249, 252, 251, 255}}, {16, 21, {29, 158, 117, 255}},
  };
  for (const auto& p : pixels) {
    SCOPED_TRACE(::testing::Message() << "(" << p.x << ", " << p.y << ")");
    EXPECT_EQ(pixel_at(image, p.x, p.y), p.rgba);
  }
  // Only alpha is compared on these neighbouring pixels, where it drops steeply from one to the
  // next.
  EXPECT_EQ(pixel_at(image, 25, 26)[3], 214);
  EXPECT_EQ(pixel_at(image, 26, 26)[3], 38);
}

TEST(TrayLookTest, EachLightHasItsOwnBaseColour) {
  const std::vector<std::pair<Light, std::array<int, 4>>> colours = {
      {Light::Verde, {29, 158, 117, 255}},  {Light::Amarillo, {239, 159, 39, 255}},
      {Light::Azul, {55, 138, 221, 255}},   {Light::Rojo, {226, 75, 74, 255}},
      {Light::Gris, {136, 135, 128, 255}},
  };
  for (const auto& [light, rgba] : colours) {
    const auto image = tray::tray_icon_image(light);
    // For every light, (16, 21) and (8, 16) carry the plain base colour at full alpha.
    EXPECT_EQ(pixel_at(image, 16, 21), rgba);
    EXPECT_EQ(pixel_at(image, 8, 16), rgba);
    // The core is white, whatever the colour.
    EXPECT_EQ(pixel_at(image, 16, 16), (std::array<int, 4>{255, 255, 255, 255}));
  }
}

// The reordering from r, g, b, a to a, r, g, b is done per four-byte pixel, as the second pixel
// shows.
TEST(TrayLookTest, TheNotificationAreaTakesAlphaFirst) {
  const std::vector<std::uint8_t> rgba = {1, 2, 3, 4, 10, 20, 30, 40};
  EXPECT_EQ(tray::to_argb_bytes(rgba), (std::vector<std::uint8_t>{4, 1, 2, 3, 40, 10, 20, 30}));
}

TEST(TrayLookTest, TheMenuOpensChecksAndQuitsInThatOrder) {
  // The size is asserted first so the indexed reads below stay within the array.
  ASSERT_EQ(tray::kMenuItems.size(), 3u);
  EXPECT_EQ(tray::kMenuItems[0].id, "open");
  EXPECT_EQ(tray::kMenuItems[0].label, "Abrir Quenvar");
  EXPECT_EQ(tray::kMenuItems[1].id, "refresh");
  EXPECT_EQ(tray::kMenuItems[1].label, "Comprobar ahora");
  EXPECT_EQ(tray::kMenuItems[2].id, "quit");
  EXPECT_EQ(tray::kMenuItems[2].label, "Salir");
}

}  // namespace
}  // namespace quenvar::testing
