// Where the larger features plug into the frame. The project panel and its
// runs, the conflict dialog, the work-version, review-request and publish
// dialogs and the reviews views live in modules of their own; each registers
// its entry points here with `provide`, and the frame (cards, click handling,
// repaint) reaches them through `hook`. A feature that is not loaded simply
// has no entry: its buttons do nothing and its part of a view stays empty.
//
// Entry points the frame looks for, with the arguments it passes:
//   panel(p) -> markup          loadPanel(id)        loadRuns(id)
//   actionVersion(p) -> version or null
//   toggleRun(id, run)          toggleLog(id, job)   runDialog(p, action, version)
//   resolveDialog(p)            branchDialog(p)      requestReviewDialog(p)
//   publishDialog(p)            renderReviews()      renderDetail()
//   loadReviewLists()           openReview(owner, repo, number)
//   decide(approve)

const entries = new Map();

export function provide(name, fn) {
  entries.set(name, fn);
}

export function hook(name) {
  return entries.get(name) ?? null;
}

// Runs an entry point when it is there; gives its result, or undefined.
export function callHook(name, ...args) {
  const fn = entries.get(name);
  return fn ? fn(...args) : undefined;
}
