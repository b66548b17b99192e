// The fuzz targets log nowhere: pion::logger is defined here as a sink that drops everything.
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
void logger::log(plinth::logging::LogLevel, const std::string&) {}

}  // namespace pion
