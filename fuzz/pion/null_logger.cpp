// The fuzz targets log nowhere: pion::logger's log drops everything.
#include <pion/logger.hpp>

void pion::logger::log(plinth::logging::LogLevel, const std::string&) {}
