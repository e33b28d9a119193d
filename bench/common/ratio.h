#pragma once
// What the benchmarks that set a large case against a small one in the same
// run share: the median of a series, the report of both against the goal,
// and a main that reads the rounds and turns a failure into exit status 1.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace vyn::bench {

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The title, each series' median in milliseconds and the ratio of the large
// one to the small one against the goal.
inline void PrintRatio(const std::string& title, const std::string& smallLabel, const std::vector<double>& small,
                       const std::string& largeLabel, const std::vector<double>& large, double goal) {
  std::printf("%s\n", title.c_str());
  std::printf("  %-15s median %8.2f ms\n", (smallLabel + ":").c_str(), Median(small));
  std::printf("  %-15s median %8.2f ms\n", (largeLabel + ":").c_str(), Median(large));
  std::printf("  ratio: %.2fx (goal %.1fx)\n", Median(large) / Median(small), goal);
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
