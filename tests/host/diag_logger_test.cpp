// The host's logging front end and its test sinks.
#include "host/diag/DiagnosticLogger.hpp"
#include "host/diag/Sinks.hpp"

#include <boost/log/core/core.hpp>
#include <boost/log/core/record.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using foundation::diag::CaptureSink;
using foundation::diag::diagnostic_logger;
using foundation::diag::loggingEnabled;
using foundation::diag::setLoggingEnabled;

// How a caller makes a record with the logger.
void write(diagnostic_logger& logger, int severity, const std::string& text) {
    // The severity is set and the record opened under the logger's mutex as one step, so another
    // thread cannot change the severity in between; formatting and pushing happen after the lock
    // is released.
    boost::log::record record;
    {
        std::lock_guard lock(logger.mutex());
        logger.set_severity(severity);
        record = logger.open_record();
    }
    // An empty record means nothing will take it, as when logging is disabled; writing then does
    // nothing.
    if (!record) return;
    {
        // The stream sits in its own scope so its destructor flushes the text into the record
        // before the record is pushed.
        boost::log::record_ostream stream(record);
        stream << text;
    }
    logger.core()->push_record(std::move(record));
}

// Logging is a global switch that starts off; each test turns it on and TearDown restores the
// saved state, so later tests still find it off.
class DiagnosticLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        wasEnabled = loggingEnabled();
        setLoggingEnabled(true);
    }
    void TearDown() override { setLoggingEnabled(wasEnabled); }

    bool wasEnabled = true;
    // Each test gets a fresh logger on the channel "test.channel".
    diagnostic_logger logger{"test.channel"};
};

TEST_F(DiagnosticLoggerTest, RecordCarriesChannelSeverityAndText) {
    CaptureSink sink;
    EXPECT_EQ(logger.channel(), "test.channel");
    write(logger, 3, "first");
    write(logger, 7, "second");

    auto records = sink.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].channel, "test.channel");
    EXPECT_EQ(records[0].severity, 3);
    EXPECT_EQ(records[0].message, "first");
    EXPECT_EQ(records[1].severity, 7);
    EXPECT_EQ(records[1].message, "second");
    // The logger keeps the last severity it was given, 7, after its record has been pushed.
    EXPECT_EQ(logger.severity(), 7);

    sink.clear();
    EXPECT_EQ(sink.size(), 0u);
}

TEST_F(DiagnosticLoggerTest, DisabledCoreOpensNoRecord) {
    // A CaptureSink receives records only while it exists, as the nested scopes in
    // EverySinkSeesEveryRecord show.
    CaptureSink sink;
    setLoggingEnabled(false);
    EXPECT_FALSE(loggingEnabled());
    EXPECT_FALSE(logger.core()->get_logging_enabled());
    EXPECT_FALSE(logger.open_record());
    write(logger, 4, "dropped");
    EXPECT_EQ(sink.size(), 0u);

    setLoggingEnabled(true);
    write(logger, 4, "kept");
    EXPECT_EQ(sink.size(), 1u);
}

// Every test that enables logging restores the state it found.
TEST(DiagnosticLogging, IsOffWhenTheHostIsLoaded) { EXPECT_FALSE(loggingEnabled()); }

TEST_F(DiagnosticLoggerTest, EverySinkSeesEveryRecord) {
    CaptureSink outer;
    {
        CaptureSink inner;
        write(logger, 1, "both");
        EXPECT_EQ(inner.size(), 1u);
    }
    // inner has been destroyed, so this record reaches only outer, which holds 2 records in all.
    write(logger, 1, "outer only");
    EXPECT_EQ(outer.size(), 2u);
}

// The severity is one attribute of the logger, changed for each record: the
// logger's lock must keep each thread's severity with its own record.
TEST_F(DiagnosticLoggerTest, ConcurrentWritersKeepTheirSeverity) {
    CaptureSink sink;
    // 4 threads times 200 writes gives 800 records, and each message is its thread's index.
    constexpr int threads = 4;
    constexpr int perThread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([this, t] {
            for (int i = 0; i < perThread; ++i) write(logger, t, std::to_string(t));
        });
    for (auto& worker : workers) worker.join();

    auto records = sink.records();
    ASSERT_EQ(records.size(), std::size_t(threads * perThread));
    for (const auto& record : records) {
        // The severity is optional in a captured record and must be present before it is compared
        // with the message.
        ASSERT_TRUE(record.severity);
        EXPECT_EQ(std::to_string(*record.severity), record.message);
    }
}

} // namespace
