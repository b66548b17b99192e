#pragma once
#include <map>
#include <string>

namespace pion {

// Orders texts by their bytes with ASCII letters folded to lower case, so that header and
// field names are found whatever case the peer chose.
struct iless {
  bool operator()(const std::string& a, const std::string& b) const noexcept;
};

// Header and query dictionaries: names compared without regard to ASCII case, several values
// per name kept in the order they were added (find gives the first one added).
using ihash_multimap = std::multimap<std::string, std::string, iless>;

// True when the two texts are equal with ASCII letters folded to lower case.
bool iequals(const std::string& a, const std::string& b) noexcept;

}  // namespace pion
