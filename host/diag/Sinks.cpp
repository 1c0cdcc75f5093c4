// Sinks of the diagnostic log: capture and discard.
#include "host/diag/Sinks.hpp"

#include "host/diag/DiagnosticLogger.hpp"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/core/record_view.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>

#include <mutex>

namespace foundation::diag {

namespace {

namespace sinks = boost::log::sinks;

// With synchronized_feeding, the frontend calls consume one record at a time. An attribute that is
// missing, or has another type, leaves its field default: an empty channel, no severity, an empty
// message.
class CaptureBackend : public sinks::basic_sink_backend<sinks::synchronized_feeding> {
public:
    void consume(const boost::log::record_view& record) {
        CaptureSink::Record captured;
        if (auto channel = boost::log::extract<std::string>(diagnostic_logger::channelAttribute, record))
            captured.channel = *channel;
        if (auto severity = boost::log::extract<int>(diagnostic_logger::severityAttribute, record))
            captured.severity = *severity;
        if (auto message = boost::log::extract<std::string>("Message", record)) captured.message = *message;
        // Extraction runs before the lock; only the append is serialised with readers.
        std::lock_guard lock(mutex);
        records.push_back(std::move(captured));
    }

    // The frontend serialises consume(); this also covers the readers.
    mutable std::mutex mutex;
    std::vector<CaptureSink::Record> records;
};

// Concurrent feeding suits this backend: consume touches no state, so records are not serialised.
class DiscardBackend : public sinks::basic_sink_backend<sinks::concurrent_feeding> {
public:
    void consume(const boost::log::record_view&) {}
};

// Adds a sink to the core for the lifetime of the owner.
template <class Backend>
class InstalledSink {
public:
    // The backend pointer is kept so readers can reach the captured records. The sink joins the
    // global core for as long as this object lives.
    InstalledSink()
        : backend(boost::make_shared<Backend>()), sink(boost::make_shared<sinks::synchronous_sink<Backend>>(backend)) {
        boost::log::core::get()->add_sink(sink);
    }
    // Removing the sink stops further records from reaching a backend that is about to be
    // destroyed.
    ~InstalledSink() { boost::log::core::get()->remove_sink(sink); }
    InstalledSink(const InstalledSink&) = delete;
    InstalledSink& operator=(const InstalledSink&) = delete;

    const boost::shared_ptr<Backend> backend;
    const boost::shared_ptr<sinks::synchronous_sink<Backend>> sink;
};

} // namespace

struct CaptureSink::implementation : InstalledSink<CaptureBackend> {};
struct DiscardSink::implementation : InstalledSink<DiscardBackend> {};

CaptureSink::CaptureSink() : m_impl(std::make_unique<implementation>()) {}
CaptureSink::~CaptureSink() = default;

// Returns a copy taken under the lock, so the caller can read it while logging continues.
std::vector<CaptureSink::Record> CaptureSink::records() const {
    std::lock_guard lock(m_impl->backend->mutex);
    return m_impl->backend->records;
}

std::size_t CaptureSink::size() const {
    std::lock_guard lock(m_impl->backend->mutex);
    return m_impl->backend->records.size();
}

// Captured records are dropped, but the sink stays installed and keeps capturing.
void CaptureSink::clear() {
    std::lock_guard lock(m_impl->backend->mutex);
    m_impl->backend->records.clear();
}

DiscardSink::DiscardSink() : m_impl(std::make_unique<implementation>()) {}
DiscardSink::~DiscardSink() = default;

} // namespace foundation::diag
