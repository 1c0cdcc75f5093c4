// The library's diagnostic loggers and record helpers.
#include "common/Diagnostics.hpp"

#include <mutex>

namespace foundation::extdata::matrix_data::diagnostics {

namespace {

// Never destroyed: static destructors elsewhere in the process may still log.
Logger& newLogger() { return *new Logger(channel); }

} // namespace

Logger& serviceLogger() {
    static Logger& logger = newLogger();
    return logger;
}

Logger& objectsLogger() {
    static Logger& logger = newLogger();
    return logger;
}

Logger& handlesLogger() {
    static Logger& logger = newLogger();
    return logger;
}

Logger& serializationLogger() {
    static Logger& logger = newLogger();
    return logger;
}

Logger& valuesLogger() {
    static Logger& logger = newLogger();
    return logger;
}

namespace {

// Build all five at load time rather than at their first message.
[[maybe_unused]] const bool loggersBuilt =
    (serviceLogger(), objectsLogger(), handlesLogger(), serializationLogger(), valuesLogger(), true);

} // namespace

boost::log::record detail::openDebugRecord(Logger& logger) {
    std::lock_guard lock(logger.mutex());
    logger.set_severity(DEBUG_SEVERITY);
    return logger.open_record();
}

} // namespace foundation::extdata::matrix_data::diagnostics
