#pragma once
// The per-project git folders of earlier versions lived in another folder;
// both programs move them to their current place once, at start.
#include <ostream>
#include <string_view>

namespace quenvar::git {

inline constexpr std::string_view kHistoryMoveFailed = "No se pudieron mover los historiales a {}: {}";

// Moves the older history root (the folder "es.brisolde.quenvar/historial"
// beside the per-user data folder's maker folder) to history_root(), only
// when nothing exists at the current root and the older one is a folder. A
// failed move is written to `err` (kHistoryMoveFailed) and left for the next
// start; the caller goes on either way.
void move_old_history_root(std::ostream& err);

}  // namespace quenvar::git
