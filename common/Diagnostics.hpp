// The library's diagnostic loggers and the one way it writes a record.
//
//   MD_LOG_DEBUG(diagnostics::handlesLogger(), "Insert into SSM: " << id << "; LocationKey: " << key);
//
// With the logging core disabled the macro evaluates neither the logger nor
// any message part. Otherwise it opens a record at severity 4 under the
// logger's lock, and only if the core opened one streams the parts into it
// (booleans as 0/1, although Boost.Log's record stream defaults to words;
// pointers in the stream's pointer form) and pushes it.
#pragma once

#include "host/diag/DiagnosticLogger.hpp"

#include <boost/log/core/core.hpp>
#include <boost/log/core/record.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/move/utility_core.hpp>

#include <ios>

namespace foundation::extdata::matrix_data::diagnostics {

using Logger = foundation::diag::basic_diagnostic_logger<char>;

inline constexpr const char* channel = "tesseldata::object_serialization";
// The level every record of the library is written at, called debug here.
inline constexpr int DEBUG_SEVERITY = 4;

// One logger per unit of the library, all built when the library is loaded.
Logger& serviceLogger();
Logger& objectsLogger();
Logger& handlesLogger();
Logger& serializationLogger();
Logger& valuesLogger();

namespace detail {

// The core is a process singleton, so a plain pointer to it taken once keeps
// the disabled path to one load and one call.
inline bool loggingEnabled() {
    static boost::log::core* const core = boost::log::core::get().get();
    return core->get_logging_enabled();
}

// Sets the logger's severity to DEBUG_SEVERITY and opens a record, both under
// the logger's lock. Empty when no sink takes the record.
boost::log::record openDebugRecord(Logger& logger);

} // namespace detail

} // namespace foundation::extdata::matrix_data::diagnostics

#define MD_LOG_DEBUG(logger, ...)                                                                                      \
    do {                                                                                                               \
        if (::foundation::extdata::matrix_data::diagnostics::detail::loggingEnabled()) {                               \
            auto& mdLogLogger_ = (logger);                                                                             \
            ::boost::log::record mdLogRecord_ =                                                                        \
                ::foundation::extdata::matrix_data::diagnostics::detail::openDebugRecord(mdLogLogger_);                \
            if (mdLogRecord_) {                                                                                        \
                {                                                                                                      \
                    ::boost::log::record_ostream mdLogStream_(mdLogRecord_);                                           \
                    mdLogStream_.unsetf(::std::ios_base::boolalpha);                                                   \
                    mdLogStream_ << __VA_ARGS__;                                                                       \
                    mdLogStream_.flush();                                                                              \
                }                                                                                                      \
                mdLogLogger_.core()->push_record(::boost::move(mdLogRecord_));                                         \
            }                                                                                                          \
        }                                                                                                              \
    } while (false)
