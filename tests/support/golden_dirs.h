// Where the golden cases live: the copy kept in this repository, and the
// shared set beside the checkout when there is one. Each case is a folder
// with points.txt, P<digits>.nxc files and calculate_results.txt.
#pragma once

#include <algorithm>
#include <filesystem>
#include <vector>

namespace nxtest {

inline std::vector<std::filesystem::path> golden_roots() {
  std::vector<std::filesystem::path> roots{NODALIX_GOLDEN_DIR};
  const std::filesystem::path shared = NODALIX_SHARED_GOLDEN_DIR;
  if (std::filesystem::is_directory(shared)) roots.push_back(shared);
  return roots;
}

// Every case folder of every root, each root's folders in name order.
inline std::vector<std::filesystem::path> golden_case_dirs() {
  std::vector<std::filesystem::path> all;
  for (const auto& root : golden_roots()) {
    std::vector<std::filesystem::path> dirs;
    for (const auto& e : std::filesystem::directory_iterator(root))
      if (e.is_directory()) dirs.push_back(e.path());
    std::sort(dirs.begin(), dirs.end());
    all.insert(all.end(), dirs.begin(), dirs.end());
  }
  return all;
}

}  // namespace nxtest
