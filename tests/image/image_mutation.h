// Seeded mutations of image files for the tests and benchmarks that feed damaged files to
// the loaders: a few bytes changed (mostly in the headers), the file cut short or lengthened.
#pragma once
#include <string>

#include "seeded_random.h"

inline std::string Mutate(const std::string& seed, Random& rnd) {
  std::string s = seed;
  int kind = rnd.Below(10);
  if (kind == 0) return s.substr(0, rnd.Below((int)s.size()));
  if (kind == 1) s += std::string(rnd.Below(64), (char)rnd.Next());
  int changes = 1 + rnd.Below(4);
  for (int i = 0; i < changes && !s.empty(); i++) {
    int limit = rnd.Below(2) == 0 && s.size() > 64 ? 64 : (int)s.size();
    int at = rnd.Below(limit);
    int what = rnd.Below(4);
    if (what == 0) s[at] = (char)rnd.Next();
    else if (what == 1) s[at] ^= (char)(1 << rnd.Below(8));
    else if (what == 2) s[at] = (char)(rnd.Below(2) == 0 ? 0 : 0xFF);
    else s[at] = (char)(s[at] + 1 - 2 * rnd.Below(2));
  }
  return s;
}
