#pragma once
#include <map>
#include <string>
#include <string_view>

#include <plinth/utility/SmallBlockAllocator.h>

namespace pion {

// Orders texts by their bytes with ASCII letters folded to lower case, so that header and
// field names are found whatever case the peer chose.
// Transparent, so that lookups by a literal or a view make no std::string.
struct iless {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// Header and query dictionaries: names compared without regard to ASCII case, several values
// per name kept in the order they were added (find gives the first one added). Its nodes come
// from the small-block allocator: a request's and an answer's headers are made on one thread and
// released on another.
using ihash_multimap = std::multimap<
    std::string, std::string, iless,
    plinth::utility::SmallBlockAllocator::STLAllocator<std::pair<const std::string, std::string>>>;

// True when the two texts are equal with ASCII letters folded to lower case.
bool iequals(std::string_view a, std::string_view b) noexcept;

}  // namespace pion
