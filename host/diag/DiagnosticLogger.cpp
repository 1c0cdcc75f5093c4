// The diagnostic logger front end over Boost.Log.
#include "host/diag/DiagnosticLogger.hpp"

#include <boost/log/attributes/attribute.hpp>
#include <boost/log/attributes/attribute_set.hpp>
#include <boost/log/attributes/attribute_value_impl.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/core/record.hpp>

namespace foundation::diag {

namespace {

// The severity as an attribute whose value can change between records. Each
// record gets a value object of its own, so a record that lives on in another
// thread never shares one with a later record (a shared, replaced value would
// be freed while another thread may still read it). Not synchronised itself:
// the logger's mutex guards setting the level and opening a record.
class SeverityAttribute : public boost::log::attribute::impl {
public:
    boost::log::attribute_value get_value() override { return boost::log::attributes::make_attribute_value(level); }

    int level = 0;
};

} // namespace

struct basic_diagnostic_logger<char>::implementation {
    explicit implementation(const std::string& channel) : channel(channel), severity(new SeverityAttribute) {
        attributes.insert(channelAttribute, boost::log::attributes::constant<std::string>(channel));
        attributes.insert(severityAttribute, boost::log::attribute(severity));
    }

    const std::string channel;
    const boost::intrusive_ptr<SeverityAttribute> severity;
    boost::log::attribute_set attributes;
};

basic_diagnostic_logger<char>::basic_diagnostic_logger(const std::string& channel)
    : m_core(boost::log::core::get()), m_impl(std::make_unique<implementation>(channel)) {}

basic_diagnostic_logger<char>::~basic_diagnostic_logger() = default;

const std::string& basic_diagnostic_logger<char>::channel() const noexcept { return m_impl->channel; }

void basic_diagnostic_logger<char>::set_severity(int severity) { m_impl->severity->level = severity; }

int basic_diagnostic_logger<char>::severity() const { return m_impl->severity->level; }

boost::log::record basic_diagnostic_logger<char>::open_record() { return m_core->open_record(m_impl->attributes); }

void setLoggingEnabled(bool enabled) { boost::log::core::get()->set_logging_enabled(enabled); }

bool loggingEnabled() { return boost::log::core::get()->get_logging_enabled(); }

namespace {

// Diagnostics stay off until asked for: with no sink installed, the logging
// library would print every record to the console.
[[maybe_unused]] const bool disabledAtLoad = (setLoggingEnabled(false), true);

} // namespace

} // namespace foundation::diag
