/*
 * Compares and orders strings without regard to ASCII case, handing both arguments to Beast as its
 * own view type without copying any characters.
 */
#include <pion/hash_map.hpp>

#include <boost/beast/core/string.hpp>

namespace pion {
namespace {

boost::beast::string_view view(std::string_view s) noexcept { return {s.data(), s.size()}; }

}  // namespace

bool iless::operator()(std::string_view a, std::string_view b) const noexcept {
  return boost::beast::iless()(view(a), view(b));
}

bool iequals(std::string_view a, std::string_view b) noexcept {
  return boost::beast::iequals(view(a), view(b));
}

}  // namespace pion
