// The host's diagnostic logging front end over Boost.Log. A logger carries a
// channel name and a numeric severity as its own attributes; callers make
// records themselves: lock the logger, set the severity, open a record, and
// then stream into it and push it to the core unlocked.
#pragma once

#include <boost/log/detail/config.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include <memory>
#include <mutex>
#include <string>

namespace boost {
BOOST_LOG_OPEN_NAMESPACE
class core;
class record;
BOOST_LOG_CLOSE_NAMESPACE
} // namespace boost

namespace foundation::diag {

template <class CharT>
class basic_diagnostic_logger;

template <>
class basic_diagnostic_logger<char> {
public:
    using char_type = char;
    using mutex_type = std::mutex;
    // The same type as boost::log::core_ptr.
    using core_ptr = boost::shared_ptr<boost::log::core>;

    // Attribute names, as sinks and filters see them.
    static constexpr const char* channelAttribute = "Channel";   // std::string
    static constexpr const char* severityAttribute = "Severity"; // int

    explicit basic_diagnostic_logger(const std::string& channel);
    ~basic_diagnostic_logger();
    basic_diagnostic_logger(const basic_diagnostic_logger&) = delete;
    basic_diagnostic_logger& operator=(const basic_diagnostic_logger&) = delete;

    const std::string& channel() const noexcept;

    // Taken exclusively around set_severity and open_record, which are not
    // safe to run concurrently on one logger.
    mutex_type& mutex() const noexcept { return m_mutex; }

    // The severity that the next opened record carries.
    void set_severity(int severity);
    int severity() const;

    // A record with the logger's attributes, or an empty record when the core
    // is disabled or no sink wants it.
    boost::log::record open_record();

    // The logging core, held here so that checking whether logging is enabled
    // costs no reference counting.
    const core_ptr& core() const noexcept { return m_core; }

private:
    struct implementation;

    core_ptr m_core;
    mutable mutex_type m_mutex;
    std::unique_ptr<implementation> m_impl;
};

using diagnostic_logger = basic_diagnostic_logger<char>;

// Enables or disables the whole logging core; disabled, no record is opened.
// The core is disabled when the host is loaded. Enabled with no sink
// installed, the logging library's default sink prints records to stdout.
void setLoggingEnabled(bool enabled);
bool loggingEnabled();

} // namespace foundation::diag
