#pragma once
// Where handlers run: each on a worker thread of its own, at most a set
// number at once. Messages beyond that wait per sender (the client ID of the
// topic they came on), and the next one to run is taken from the senders in
// turn, so a sender with thousands waiting delays another's message by about
// one handler run per running slot. A sender runs at most its share of the
// slots at once, and none while its answers fill a destination's outgoing
// queue past its bound (OutputHolds). Past the bound of a sender, or of all
// waiting messages, the oldest of that sender (of the one with most waiting,
// for the total) is dropped; drops are logged per sender once a minute in
// all. A worker that finds nothing waiting stays a few seconds for the next
// message before it ends. Stopping the server waits for them up to a time limit;
// a message left unhandled by the stop is written, as its text, to the day's
// file of pending messages in the Log folder, one line each:
//
//   Log/VYNConnectServer_Pendentes_yyyymmdd.txt
//   [dd/mm/yy hh:nn:ss.zzz] <plant alias>: <message text>
//
// in Windows-1252, control characters (TAB aside, line breaks included)
// written as \xNN so that every message stays on its line.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/datetime.h"

namespace vyn {

class ThreadMensagemBase;

class HandlerPool {
 public:
  // The server's pool.
  static HandlerPool& Instance();

  explicit HandlerPool(size_t maxRunning = 64);
  // Waits for the handlers still there (they hold only shared state).
  ~HandlerPool();
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  void SetMaxRunning(size_t maxRunning);
  // Handlers of one sender running at once (0: as many as the pool runs),
  // so a flooding sender leaves the other slots free for the others.
  // Divided: the share is split among the senders running, so several
  // floods together run about as many as one (the cores), not one share each.
  void SetMaxRunningPerSender(size_t perSender, bool divided = false);
  // Waiting messages at most, in all and per sender (each at least 1).
  void SetMaxWaiting(size_t total, size_t perSender);
  // How far apart the lines that count dropped messages are.
  void SetDropLogInterval(std::chrono::milliseconds interval);
  // Runs the handler's Execute. False while the pool is stopped: the
  // handler is freed unrun and its message goes to the pending file.
  bool Start(std::unique_ptr<ThreadMensagemBase> handler);
  // Takes no new handlers and waits up to `limit` for the running and
  // waiting ones; true when all of them ended. Those still waiting at the
  // limit are freed unrun, their messages written to the pending file and
  // counted in the process log.
  bool Stop(std::chrono::milliseconds limit);
  // Takes handlers again (the server started again).
  void Resume();

  size_t Running() const;
  size_t Waiting() const;
  // Messages dropped for the bounds since the pool was made.
  size_t Dropped() const;

  // The client IDs the plant's router publishes under, for the whole
  // process: a message on one of their topics comes from the client the
  // message names, not from the router.
  static void SetRouterIds(std::vector<std::string> ids);
  // Whom a handler's message is counted to: on a router's topic the client
  // behind it ("<IDOrigem> via <router>"), else the topic's client ID, else
  // the origin the message names.
  static std::string SenderOf(const ThreadMensagemBase& handler);

  // The pending file of a day in a folder.
  static std::string PendingFilePath(const std::string& folder, TDateTime day);

  struct State;  // shared with the workers, which may outlive a stop

 private:
  std::shared_ptr<State> state_;
  size_t holdsToken_ = 0;
};

}  // namespace vyn
