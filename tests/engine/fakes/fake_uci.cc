// A scripted UCI engine for the adapter tests.
//
// Every line it receives is appended to the --log file. It answers the
// handshake, "isready" and searches as its switches say; times are milliseconds.
#include <algorithm>

#include "fake_io.h"

namespace {

struct Script {
  std::string name;                          // --name (empty: no "id name" line)
  std::vector<std::string> options;          // --option: text after "option name "
  std::string handshake;                     // --handshake: ok, silent, exit or chatty
  std::string readyok;                       // --readyok: ok, silent or exit
  std::string move;                          // --move
  std::optional<std::string> ponder_move;    // --ponder-move
  std::vector<std::string> moves;            // --moves a,b,...: the answers of the searches in turn, repeating
  std::vector<std::string> ponder_moves;     // --ponder-moves a,b,...: their ponder moves likewise
  std::optional<std::string> bestmove_line;  // --bestmove-line: the whole answer line instead of "bestmove {move}"
  int answer_after;                          // --answer-after: delay of the answer to go (-1: never)
  int chat_every;                            // --chat-every: an info line this often while searching
  std::vector<std::string> info;             // --info: lines printed when a search starts
  int flood;                                 // --flood: this many more info lines then, as fast as they go
  bool ignore_stop;                          // --ignore-stop
  int stop_delay;                            // --stop-delay: delay of the answer to stop
  std::optional<std::string> stopped_move;   // --stopped-move: the move answered to a stopped ponder search
  int ponder_answers_after;                  // --ponder-answers-after: a ponder search answers by itself (-1: never)
  bool exit_on_go;                           // --exit-on-go
  bool ignore_quit;                          // --ignore-quit
};

// An answer still to be written. A search that is stopped or taken over drops
// its own entries; the answers of older searches stay.
struct Pending {
  double when;
  std::string line;
  int search;
};

class Engine {
 public:
  explicit Engine(Script script) : s_(std::move(script)) {}

  void handle(const std::string& line) {
    if (line == "uci") {
      if (s_.handshake == "exit") std::exit(0);
      if (s_.handshake == "silent") return;
      if (s_.handshake == "chatty") {
        for (int i = 0; i < 3; ++i) fake::say("info string still starting");
      }
      if (!s_.name.empty()) fake::say("id name " + s_.name);
      fake::say("id author nobody");
      for (const auto& o : s_.options) fake::say("option name " + o);
      if (s_.handshake != "chatty") fake::say("uciok");
    } else if (line == "isready") {
      if (s_.readyok == "exit") std::exit(1);
      if (s_.readyok == "ok") fake::say("readyok");
    } else if (line.starts_with("go")) {
      if (s_.exit_on_go) std::exit(3);
      start_search(line.find(" ponder") != std::string::npos);
    } else if (line == "ponderhit") {
      if (searching_ && pondering_) {
        pondering_ = false;
        drop_current();
        if (s_.answer_after >= 0) add(s_.answer_after, answer());
      }
    } else if (line == "stop") {
      if (searching_ && !s_.ignore_stop) {
        const std::string move = pondering_ && s_.stopped_move ? *s_.stopped_move : s_.move;
        drop_current();
        add(s_.stop_delay, bestmove(move));
        pondering_ = false;
      }
    } else if (line == "quit") {
      if (!s_.ignore_quit) std::exit(0);
    }
  }

  // How long the next timed line may be waited for (absent: nothing timed).
  std::optional<double> next_wait() const {
    std::optional<double> first = next_chat_;
    for (const auto& p : pending_) first = first ? std::min(*first, p.when) : p.when;
    if (!first) return std::nullopt;
    return std::max(0.0, *first - fake::now());
  }

  // Writes what is due.
  void tick() {
    const double t = fake::now();
    if (next_chat_ && t >= *next_chat_ && searching_) {
      nodes_ += 1000;
      fake::say("info nodes " + std::to_string(nodes_));
      next_chat_ = t + s_.chat_every;
    }
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Pending& a, const Pending& b) { return a.when < b.when; });
    while (!pending_.empty() && pending_.front().when <= t) {
      const Pending due = pending_.front();
      pending_.erase(pending_.begin());
      fake::say(due.line);
      if (due.search == search_) {
        searching_ = false;
        pondering_ = false;
        next_chat_.reset();
      }
    }
  }

 private:
  std::string bestmove(const std::string& move, const std::optional<std::string>& ponder = std::nullopt) const {
    if (s_.bestmove_line) return *s_.bestmove_line;
    return "bestmove " + move + (ponder ? " ponder " + *ponder : "");
  }
  // The answer of the next search that is not stopped.
  std::string answer() {
    const std::size_t n = answers_++;
    const std::string& move = s_.moves.empty() ? s_.move : s_.moves[n % s_.moves.size()];
    std::optional<std::string> ponder = s_.ponder_move;
    if (!s_.ponder_moves.empty()) ponder = s_.ponder_moves[n % s_.ponder_moves.size()];
    return bestmove(move, ponder);
  }
  void add(int delay, std::string line) { pending_.push_back({fake::now() + delay, std::move(line), search_}); }
  void drop_current() {
    std::erase_if(pending_, [&](const Pending& p) { return p.search == search_; });
  }
  void start_search(bool ponder) {
    ++search_;
    searching_ = true;
    pondering_ = ponder;
    for (const auto& line : s_.info) fake::say(line);
    for (int i = 0; i < s_.flood; ++i)
      fake::say("info depth 12 seldepth 20 nodes 123456 score cp 31 time 40 pv e2e4 e7e5");
    next_chat_ = s_.chat_every > 0 ? std::optional(fake::now() + s_.chat_every) : std::nullopt;
    if (ponder && s_.ponder_answers_after >= 0) {
      add(s_.ponder_answers_after, bestmove(s_.stopped_move.value_or(s_.move)));
    } else if (!ponder && s_.answer_after >= 0) {
      add(s_.answer_after, answer());
    }
  }

  const Script s_;
  std::vector<Pending> pending_;
  int search_ = 0;           // number of the current search
  std::size_t answers_ = 0;  // answers given by `answer`
  bool pondering_ = false;
  bool searching_ = false;
  std::optional<double> next_chat_;
  long nodes_ = 0;
};

// The pieces of a comma-separated list; none for an empty text.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t comma = std::min(text.find(',', from), text.size());
    pieces.push_back(text.substr(from, comma - from));
    from = comma + 1;
  }
  return pieces;
}

}  // namespace

int main(int argc, char** argv) {
  const fake::Switches s(argc, argv);
  Engine engine(Script{s.text("--name", "Fake UCI"), s.all("--option"), s.text("--handshake", "ok"),
                       s.text("--readyok", "ok"), s.text("--move", "e2e4"), s.text("--ponder-move"),
                       split_list(s.text("--moves", "")), split_list(s.text("--ponder-moves", "")),
                       s.text("--bestmove-line"), s.number("--answer-after", 0), s.number("--chat-every", 0),
                       s.all("--info"), s.number("--flood", 0), s.flag("--ignore-stop"), s.number("--stop-delay", 0),
                       s.text("--stopped-move"), s.number("--ponder-answers-after", -1), s.flag("--exit-on-go"),
                       s.flag("--ignore-quit")});
  fake::Input input(s.text("--log"));
  for (;;) {
    input.wait(engine.next_wait());
    while (auto line = input.take()) engine.handle(*line);
    if (input.ended) break;
    engine.tick();
  }
  return 0;
}
