#pragma once
// The windowed program's fixed settings: its identity, its one window and the
// address and security policy of the page it shows. Nothing here is read from
// disk: the program carries it, as it carries the page files themselves.
#include <string_view>

namespace quenvar::app {

inline constexpr std::string_view kProductName = "Quenvar";
// The application identifier: the D-Bus name of the single-instance guard and
// the program name the desktop sees.
inline constexpr const char* kApplicationId = "es.brisolde.quenvar";

// The one window, as it is created; the set-up gives it kMainTitle at once.
inline constexpr const char* kInitialTitle = "Quenvar";
inline constexpr std::string_view kMainTitle = "Quenvar · Preproducción";
inline constexpr int kWindowWidth = 940;
inline constexpr int kWindowHeight = 680;
inline constexpr int kMinWindowWidth = 720;
inline constexpr int kMinWindowHeight = 520;

// The page's own origin. The scheme is registered as secure so that the page
// has local storage and module scripts, and nothing outside it is reachable.
inline constexpr const char* kPageScheme = "quenvar";
inline constexpr std::string_view kPageHost = "app";
inline constexpr std::string_view kPageOrigin = "quenvar://app";
inline constexpr const char* kStartAddress = "quenvar://app/index.html";

// Sent with every page file. Scripts fall under default-src: no inline script
// and no inline event handler runs. Inline style attributes are allowed (the
// page sets widths such as the update progress bar's that way). The page talks
// to the program through the injected bridge, never through the network, so
// it may reach nothing but its own files.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'";

// The name under which the page's messages reach the program.
inline constexpr const char* kBridgeChannel = "quenvar";

// Start-up failures, on standard error: kStartFailed followed by the reason.
inline constexpr std::string_view kStartFailed = "error al arrancar Quenvar: {}";
inline constexpr std::string_view kNoDisplay =
    "no hay ninguna pantalla disponible (DISPLAY o WAYLAND_DISPLAY): Quenvar necesita un escritorio gráfico.";
inline constexpr std::string_view kNoSessionBus = "no se pudo registrar la aplicación en el escritorio: {}";

}  // namespace quenvar::app
