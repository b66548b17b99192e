#pragma once
#include <map>
#include <string>
#include <string_view>

namespace pion {

// Orders texts by their bytes with ASCII letters folded to lower case, so that header and
// field names are found whatever case the peer chose.
// Transparent, so that lookups by a literal or a view make no std::string.
struct iless {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// Header and query dictionaries: names compared without regard to ASCII case, several values
// per name kept in the order they were added (find gives the first one added).
using ihash_multimap = std::multimap<std::string, std::string, iless>;

// True when the two texts are equal with ASCII letters folded to lower case.
bool iequals(std::string_view a, std::string_view b) noexcept;

}  // namespace pion
