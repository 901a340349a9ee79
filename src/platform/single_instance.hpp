#pragma once
// One running windowed program per user when the desktop's session bus cannot
// provide the guard: a lock file and a local socket in a folder only the user
// can reach. The first start holds the lock and listens; a later start finds
// the lock taken, asks the running one to show its window through the socket,
// waits for its answer and ends. The running one answers only a peer of its
// own user, and only from its main loop, so a later start reports success
// only when the window was really shown. A running one that is ending answers
// so, and the later start says it with a sentence; one that does not answer
// within the later start's patience makes it give up with another. A later
// start that gave up is not served any more: its request is dropped
// unanswered, so a frozen main loop that comes back does not show the window
// for starts that already told the user it would not.
//
// The running side never waits: peers are taken and read as the main loop
// finds them ready, and one that says nothing only costs a descriptor until
// it goes away or newer peers push it out.
#include <chrono>
#include <deque>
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
inline constexpr std::string_view kShownAnswer = "shown\n";
inline constexpr std::string_view kClosingAnswer = "closing\n";
// How long a later start keeps trying to have its request answered.
inline constexpr std::chrono::milliseconds kInstancePatience{5000};

inline constexpr std::string_view kNoInstanceFolder =
    "No hay ninguna carpeta privada para coordinar las ventanas de Quenvar (XDG_RUNTIME_DIR o HOME).";
inline constexpr std::string_view kUnsafeInstanceFolder =
    "La carpeta {} no es privada de este usuario: Quenvar no la usa.";
inline constexpr std::string_view kInstanceFolderFailed = "No se pudo preparar la carpeta {}: {}";
inline constexpr std::string_view kInstanceLockFailed = "No se pudo tomar el bloqueo de {}: {}";
inline constexpr std::string_view kRunningInstanceSilent =
    "Quenvar ya está abierto, pero no responde. Ciérralo y vuelve a abrirlo.";
inline constexpr std::string_view kRunningInstanceClosing =
    "Quenvar se está cerrando. Vuelve a abrirlo en un momento.";

// What the running instance answers a later start's request.
enum class LaterStartAnswer {
  shown,    // its window is shown (the caller shows it)
  closing,  // it is ending: the window stays hidden and the later start says so
};

// $XDG_RUNTIME_DIR/quenvar when that variable names an absolute folder, else
// $HOME/.cache/quenvar; created with mode 0700 and refused when it belongs to
// another user or others can reach it. Never a shared temporary folder.
std::expected<fs::path, std::string> instance_folder();

// The running instance: holds the lock and the listening socket until it is
// destroyed. Its descriptors are closed on exec, so a program that replaces
// itself hands the guard to its new image.
class PrimaryInstance {
 public:
  // Peers waiting for their request at most; a newer one pushes out the oldest.
  static constexpr std::size_t kMaxWaitingPeers = 16;

  PrimaryInstance(int lock_fd, int listen_fd, fs::path socket_path);
  ~PrimaryInstance();
  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;

  // One descriptor to watch for input (G_IO_IN): it is ready whenever a
  // peer connects or a waiting peer sends something or goes away.
  int watch_fd() const { return events_fd_; }

  // Serves what is ready, never waiting: takes new peers (only this user's),
  // reads what waiting peers sent, answers each complete show request with
  // `answer` and closes it, and drops anything else. A peer that has closed
  // its end gave up waiting (and told its user so): its request is dropped
  // unanswered. Answers how many show requests were answered: with `shown`,
  // the caller shows the window when there was at least one.
  std::size_t serve_requests(LaterStartAnswer answer = LaterStartAnswer::shown);

 private:
  void drop_peer(int fd);

  int lock_fd_;
  int listen_fd_;
  int events_fd_;
  fs::path socket_path_;
  struct Peer {
    int fd;
    std::string received;
  };
  std::deque<Peer> peers_;
};

// A later start whose request the running instance has received.
struct HandedOver {};

using InstanceClaim = std::variant<std::unique_ptr<PrimaryInstance>, HandedOver>;

// Becomes the running instance in `folder`, or hands over to the one that
// runs. A running one that answers that it is ending gives
// kRunningInstanceClosing; one that has not answered within `patience` (busy,
// frozen, or its queue of waiting peers full) gives kRunningInstanceSilent;
// every wait, connecting included, ends by then.
std::expected<InstanceClaim, std::string> claim_instance(const fs::path& folder,
                                                         std::chrono::milliseconds patience = kInstancePatience);

}  // namespace quenvar::platform
