#pragma once
// What the benchmarks that set one side against another in the same run
// share: the sides taken in turns, min/median/max of each series, the
// report of both against the goal, and a main that reads the rounds and
// turns a failure into exit status 1.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace vyn::bench {

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

inline Spread SpreadOf(const std::vector<double>& v) {
  if (v.empty()) return {};
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return {*lo, Median(v), *hi};
}

// `rounds` rounds of every side, each round starting one side further on:
// a busy machine's drift (and whoever warms a cache for the next) then
// weighs on all sides alike. A side returns its time; the series come back
// in the order of `sides`.
inline std::vector<std::vector<double>> Rotate(int rounds, const std::vector<std::function<double()>>& sides) {
  std::vector<std::vector<double>> out(sides.size());
  for (int r = 0; r < rounds; ++r)
    for (size_t k = 0; k < sides.size(); ++k) {
      const size_t i = (static_cast<size_t>(r) + k) % sides.size();
      out[i].push_back(sides[i]());
    }
  return out;
}

// Two sides in turns, as Rotate: a then b, b then a, ...
inline void Alternate(int rounds, const std::function<double()>& a, const std::function<double()>& b,
                      std::vector<double>& as, std::vector<double>& bs) {
  auto got = Rotate(rounds, {a, b});
  as.insert(as.end(), got[0].begin(), got[0].end());
  bs.insert(bs.end(), got[1].begin(), got[1].end());
}

// One series' line: min/median/max in `unit`.
inline void PrintSpread(const std::string& label, const std::vector<double>& v, const char* unit = "ms") {
  const Spread s = SpreadOf(v);
  std::printf("  %-22s min %9.2f  median %9.2f  max %9.2f %s\n", (label + ":").c_str(), s.min, s.median, s.max,
              unit);
}

// The ratio of two medians against the goal (lower is better), on one
// line; a goal of 0 marks a figure given for information.
inline void PrintGoal(const std::string& what, double ratio, double goal) {
  if (goal <= 0)
    std::printf("  %s: %.2fx (for information)\n", what.c_str(), ratio);
  else
    std::printf("  %s: %.2fx (goal %.1fx): %s\n", what.c_str(), ratio, goal, ratio <= goal ? "met" : "NOT met");
}

// The title, each series' min/median/max (milliseconds unless told) and the
// ratio of the large one's median to the small one's against the goal.
inline void PrintRatio(const std::string& title, const std::string& smallLabel, const std::vector<double>& small,
                       const std::string& largeLabel, const std::vector<double>& large, double goal,
                       const char* unit = "ms") {
  std::printf("%s\n", title.c_str());
  PrintSpread(smallLabel, small, unit);
  PrintSpread(largeLabel, large, unit);
  const double base = Median(small);
  PrintGoal("ratio", base > 0 ? Median(large) / base : 0, goal);
}

// run(rounds) with the rounds of the first argument (15 when none, at least
// 1); an error (a wrong answer included) ends it with "name: what" and 1.
inline int RatioMain(const char* name, int argc, char** argv, int (*run)(int)) {
  try {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    return run(std::max(rounds, 1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return 1;
  }
}

}  // namespace vyn::bench
