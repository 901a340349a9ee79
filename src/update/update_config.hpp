#pragma once
// The self-updater's fixed settings and the texts the user reads.
//
// The feed address is a build constant that QUENVAR_UPDATE_URL may replace
// (tests and staging set-ups point it at their own feed). The public key that
// signs the packages is carried by the program and never read from the
// environment: whoever can change the environment must not be able to make
// the program install code of their choosing.
#include <chrono>
#include <cstddef>
#include <string_view>

namespace quenvar::update {

inline constexpr std::string_view kDefaultFeedUrl = "https://actualizaciones.brisolde.es/quenvar/latest.json";
inline constexpr std::string_view kFeedUrlVariable = "QUENVAR_UPDATE_URL";

// A minisign public-key file (its comment line and its key line), in base64.
inline constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDhERjZERUFFNTVEMjI4NwpSV1NISWwzbDZtM2ZTRGxJNE5mSUpC"
    "YzBGcnRCamR1QmhkZ1ErU1QrY0ZUVEpDY05OYnVLNlNVego=";

// The feed's entry for this kind of machine.
inline constexpr std::string_view kPlatform = "linux-x86_64";
// The windowed program's file name inside an installed version.
inline constexpr std::string_view kProgramName = "quenvar-app";

// Far above any real package, low enough that an endless answer cannot fill
// the disk or the memory.
inline constexpr std::size_t kMaxPackageBytes = 256u * 1024u * 1024u;
inline constexpr std::size_t kMaxFeedBytes = 1024u * 1024u;
// The package's download ends when less than this comes in a second, on
// average over a minute, and when it has not ended after two hours: a server
// that sends a byte now and then must not keep the installation for ever.
inline constexpr std::size_t kPackageMinRate = 1024;
inline constexpr std::chrono::seconds kPackageStallLimit{60};
inline constexpr std::chrono::milliseconds kPackageDeadline = std::chrono::hours(2);

// The event that tells the page how an installation goes.
inline constexpr std::string_view kStatusEvent = "update-status";

// Texts ({} is the version, or the lower failure's text in the failure texts).
inline constexpr std::string_view kNotificationTitle = "Quenvar";
inline constexpr std::string_view kNotificationBody = "Actualizando Quenvar a la versión {}. Se volverá a abrir solo.";
inline constexpr std::string_view kDownloadingMessage = "Descargando Quenvar {}…";
inline constexpr std::string_view kInstallingMessage = "Instalando Quenvar {}…";
inline constexpr std::string_view kInstallFailed = "No se pudo actualizar Quenvar: {}";
inline constexpr std::string_view kCheckFailed = "No se pudo comprobar si hay una versión nueva de Quenvar: {}";
inline constexpr std::string_view kNothingNewer = "Ya tienes la última versión de Quenvar.";
// Why an installation stopped when the user quit the program meanwhile.
inline constexpr std::string_view kStoppedByQuit = "Quenvar se está cerrando: la instalación se detuvo.";
inline constexpr std::string_view kAlreadyInstalling =
    "Ya se está instalando una versión nueva de Quenvar. Espera a que termine.";
// The start-up check's only diagnostic, on standard error.
inline constexpr std::string_view kAutomaticUpdateLine = "Actualización automática: {}";

}  // namespace quenvar::update
