// The members of pion::logger other than log, for the stand-in loggers of pion's own tests and
// fuzz targets (the library that embeds pion defines the real ones).
#include <pion/logger.hpp>

namespace pion {

logger::logger() : name("pion") {}
logger::logger(const std::string& n) : name(n) {}
logger::logger(int) {}
logger::logger(const logger& other) = default;
logger& logger::operator=(const logger& other) = default;
logger::~logger() = default;
logger::operator bool() const { return true; }
void logger::shutdown() {}

}  // namespace pion
