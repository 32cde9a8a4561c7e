// The child keeper: the process group of every child this program starts
// ends with the program, however the program ends.
//
// Nothing of ours runs when the program leaves through `_exit`, crashes or is
// killed with SIGKILL, so the killing must be done by something that outlives
// it. The kernel's own tie, PR_SET_PDEATHSIG, does not fit: it fires when the
// *thread* that forked the child ends, not the process, and engines are
// started from worker threads that end while the program goes on; and it
// reaches the child alone, never the helpers in the child's group. So a small
// process of ours does it: the keeper, a few lines of /bin/sh (a forked copy
// of the program would hold on to every page the program changes later). It
// is started through a go-between that leaves at once, so it is no child of
// the program that anything waiting for or counting children would meet, in
// a process group of its own, so that a signal to the program's group does
// not reach it, with every signal blocked, so only SIGKILL ends it early, and
// with no environment. Its standard input is the read end of a pipe whose
// only write ends are ours, close-on-exec. Each child writes its own pid into
// the pipe before its exec, so there is no moment in which the program could
// die with a started child the keeper does not know; the program writes a
// release once it has killed a child's group and before it reaps the leader,
// after which the number may name somebody else's group. When the last write
// end closes (the program has ended, by whatever path), the keeper reads the
// end of its input, sends SIGKILL to every group still held, and exits. A
// keeper killed from outside is replaced at the next start and takes over
// every group still held. Detached launches (a desktop helper that opens a
// folder) are not held: what they open belongs to the user.
//
// Thread safety: every operation may be called from any thread; a lease is
// held by one thread, and while one is held the others wait for theirs.
#pragma once

#include <mutex>
#include <utility>

#include "core/base/result.h"

namespace thandrosil::platform {

// ---------------------------------------------------------------------------
// Types

// Held while one child is forked: the keeper runs (started, or replaced when
// it died) and its pipe stays open until the lease ends. Move-only.
class KeeperLease {
 public:
  // Fails with the OS error of the keeper's start when none runs and none
  // can be started ("cannot start the child keeper: ...").
  static Result<KeeperLease> take();

  // The descriptor a child forked under this lease hands to
  // `announce_own_group` before its exec.
  int announce_fd() const { return fd_; }

  // Notes the pid the fork gave the parent, so a keeper started later holds
  // that child's group too.
  void record(int pid);

 private:
  KeeperLease(std::unique_lock<std::mutex> lock, int fd) : lock_(std::move(lock)), fd_(fd) {}

  std::unique_lock<std::mutex> lock_;
  int fd_;
};

// ---------------------------------------------------------------------------
// Operations

// In a child forked under a lease, before its exec (async-signal-safe): tells
// the keeper behind `fd` to kill the child's own process group when the
// program ends. Requires: the child leads its own group.
void announce_own_group(int fd);

// The group led by `pid` is no longer the keeper's to kill. Call it once the
// leader has been killed or has ended, and before it is reaped. Harmless for
// a pid never announced.
void release_group(int pid);

}  // namespace thandrosil::platform
