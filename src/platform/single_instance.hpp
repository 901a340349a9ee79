#pragma once
// One running windowed program per user when the desktop's session bus cannot
// provide the guard: a lock file and a local socket in a folder only the user
// can reach. The first start holds the lock and listens; a later start finds
// the lock taken, asks the running one to show its window through the socket,
// and ends. The running one answers only a peer of its own user.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace quenvar::platform {

namespace fs = std::filesystem;

inline constexpr std::string_view kInstanceLockName = "instance.lock";
inline constexpr std::string_view kInstanceSocketName = "instance.sock";
inline constexpr std::string_view kShowRequest = "show\n";

inline constexpr std::string_view kNoInstanceFolder =
    "No hay ninguna carpeta privada para coordinar las ventanas de Quenvar (XDG_RUNTIME_DIR o HOME).";
inline constexpr std::string_view kUnsafeInstanceFolder =
    "La carpeta {} no es privada de este usuario: Quenvar no la usa.";
inline constexpr std::string_view kInstanceFolderFailed = "No se pudo preparar la carpeta {}: {}";
inline constexpr std::string_view kInstanceLockFailed = "No se pudo tomar el bloqueo de {}: {}";
inline constexpr std::string_view kRunningInstanceSilent =
    "Quenvar ya está abierto, pero no responde. Ciérralo y vuelve a abrirlo.";

// $XDG_RUNTIME_DIR/quenvar when that variable names an absolute folder, else
// $HOME/.cache/quenvar; created with mode 0700 and refused when it belongs to
// another user or others can reach it. Never a shared temporary folder.
std::expected<fs::path, std::string> instance_folder();

// The running instance: holds the lock and the listening socket until it is
// destroyed. Both descriptors are closed on exec, so a program that replaces
// itself hands the guard to its new image.
class PrimaryInstance {
 public:
  PrimaryInstance(int lock_fd, int listen_fd, fs::path socket_path);
  ~PrimaryInstance();
  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;

  // The listening socket, to watch for readiness (non-blocking).
  int listen_fd() const { return listen_fd_; }

  // Takes one waiting connection: true when it came from this user and asked
  // to show the window. A peer of another user, or anything else, is dropped.
  bool take_show_request();

 private:
  int lock_fd_;
  int listen_fd_;
  fs::path socket_path_;
};

// A later start whose request the running instance has received.
struct HandedOver {};

using InstanceClaim = std::variant<std::unique_ptr<PrimaryInstance>, HandedOver>;

// Becomes the running instance in `folder`, or hands over to the one that runs.
std::expected<InstanceClaim, std::string> claim_instance(const fs::path& folder);

}  // namespace quenvar::platform
