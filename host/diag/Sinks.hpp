// Sinks for tests and measurements. Each installs itself into the logging
// core on construction and removes itself on destruction.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace foundation::diag {

// Keeps every record it receives. Records are taken synchronously, on the
// thread that pushes them, so they are visible as soon as the log call returns.
class CaptureSink {
public:
    struct Record {
        std::string channel;         // empty when the record has none
        std::optional<int> severity; // empty when the record has no int "Severity"
        std::string message;
    };

    CaptureSink();
    ~CaptureSink();
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    std::vector<Record> records() const;
    std::size_t size() const;
    void clear();

private:
    struct implementation;
    std::unique_ptr<implementation> m_impl;
};

// Accepts every record and drops it: the cost of logging without the cost of
// writing anything.
class DiscardSink {
public:
    DiscardSink();
    ~DiscardSink();
    DiscardSink(const DiscardSink&) = delete;
    DiscardSink& operator=(const DiscardSink&) = delete;

private:
    struct implementation;
    std::unique_ptr<implementation> m_impl;
};

} // namespace foundation::diag
