// How the library writes its diagnostic records.
#include "common/Diagnostics.hpp"

#include "host/diag/Sinks.hpp"

#include <boost/log/expressions.hpp>

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace diagnostics = foundation::extdata::matrix_data::diagnostics;
using foundation::diag::CaptureSink;
using foundation::diag::loggingEnabled;
using foundation::diag::setLoggingEnabled;

// A message part that counts how often it is formatted.
struct Costly {
    int* formatted;
};

std::ostream& operator<<(std::ostream& stream, const Costly& value) {
    ++*value.formatted;
    return stream << "costly";
}

class DiagnosticsTest : public ::testing::Test {
protected:
    // Tests switch the process-wide logging flag, so the value seen before each test is saved here
    // and put back in TearDown.
    void SetUp() override { wasEnabled = loggingEnabled(); }
    void TearDown() override {
        // A filter that a test sets stays on the shared Boost.Log core; resetting it keeps a
        // severity filter from one test hiding records in later tests.
        boost::log::core::get()->reset_filter();
        setLoggingEnabled(wasEnabled);
    }

    bool wasEnabled = false;
};

TEST_F(DiagnosticsTest, FiveLoggersOnTheLibraryChannel) {
    // The addresses go into a set, so a size of five shows that each accessor returns a logger
    // object of its own and no two of them share one.
    std::set<const diagnostics::Logger*> loggers{&diagnostics::serviceLogger(), &diagnostics::objectsLogger(),
                                                 &diagnostics::handlesLogger(), &diagnostics::serializationLogger(),
                                                 &diagnostics::valuesLogger()};
    EXPECT_EQ(loggers.size(), 5u);
    for (const auto* logger : loggers) EXPECT_EQ(logger->channel(), "tesseldata::object_serialization");
    // Repeated calls hand back the same object, so loggers persist between calls instead of being
    // rebuilt on each one.
    EXPECT_EQ(&diagnostics::serviceLogger(), &diagnostics::serviceLogger());
}

TEST_F(DiagnosticsTest, DisabledLoggingBuildsNothing) {
    CaptureSink sink;
    setLoggingEnabled(false);
    int formatted = 0;
    int loggerLookups = 0;
    // The lambda counts how often the macro evaluates its logger expression; with logging off the
    // count stays 0, so not even the logger is looked up.
    auto logger = [&]() -> diagnostics::Logger& {
        ++loggerLookups;
        return diagnostics::serviceLogger();
    };
    MD_LOG_DEBUG(logger(), "Value: " << Costly{&formatted});
    EXPECT_EQ(formatted, 0);
    EXPECT_EQ(loggerLookups, 0);
    EXPECT_EQ(sink.size(), 0u);
}

TEST_F(DiagnosticsTest, RecordNotTakenByAnySinkBuildsNothing) {
    CaptureSink sink;
    setLoggingEnabled(true);
    namespace expr = boost::log::expressions;
    // Only records above debug severity pass the core filter, so this debug record is refused;
    // formatted staying 0 shows the check runs before any message part is streamed.
    boost::log::core::get()->set_filter(expr::attr<int>("Severity") > diagnostics::DEBUG_SEVERITY);
    int formatted = 0;
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "Value: " << Costly{&formatted});
    EXPECT_EQ(formatted, 0);
    EXPECT_EQ(sink.size(), 0u);
}

TEST_F(DiagnosticsTest, RecordCarriesChannelDebugSeverityAndExactText) {
    CaptureSink sink;
    setLoggingEnabled(true);
    // Whatever severity the logger was left at, library records are debug records.
    {
        // The logger's own mutex is held while its severity changes; setting 1 here lets the test
        // show that the record still comes out at severity 4.
        std::lock_guard lock(diagnostics::handlesLogger().mutex());
        diagnostics::handlesLogger().set_severity(1);
    }
    int formatted = 0;
    int local = 0;
    const void* location = &local;
    const std::int64_t id = -17;
    // The message mixes a signed 64-bit value, a pointer, two bools and a Costly; the expected
    // text shows the bools as 1 and 0, not as true and false.
    MD_LOG_DEBUG(diagnostics::handlesLogger(), "Insert into SSM: " << id << "; LocationKey: " << location << " first "
                                                                   << true << " again " << false << " "
                                                                   << Costly{&formatted});

    // Pointer text depends on the standard library, so the expected form is built with the same
    // stream operator instead of being written out.
    std::ostringstream pointerText;
    pointerText << location;
    auto records = sink.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].channel, "tesseldata::object_serialization");
    EXPECT_EQ(records[0].severity, 4);
    EXPECT_EQ(records[0].message,
              "Insert into SSM: -17; LocationKey: " + pointerText.str() + " first 1 again 0 costly");
    EXPECT_EQ(formatted, 1);
}

TEST_F(DiagnosticsTest, MessagePartsMayContainCommas) {
    CaptureSink sink;
    setLoggingEnabled(true);
    // The comma inside the template argument list would split an ordinary macro argument; the
    // expected text "pair 2" shows the whole streamed expression reached the record.
    MD_LOG_DEBUG(diagnostics::valuesLogger(), "pair " << std::pair<int, int>{1, 2}.second);
    ASSERT_EQ(sink.size(), 1u);
    EXPECT_EQ(sink.records()[0].message, "pair 2");
}

TEST_F(DiagnosticsTest, ConcurrentLoggingKeepsRecordsWhole) {
    CaptureSink sink;
    setLoggingEnabled(true);
    constexpr int threads = 4;
    constexpr int perThread = 200;
    diagnostics::Logger* loggers[] = {&diagnostics::serviceLogger(), &diagnostics::objectsLogger(),
                                      &diagnostics::handlesLogger()};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // (t + i) % 3 rotates each thread over the three loggers, so every logger is written
            // from several threads at the same time.
            for (int i = 0; i < perThread; ++i) MD_LOG_DEBUG(*loggers[(t + i) % 3], "thread " << t << " message " << i);
        });
    for (auto& worker : workers) worker.join();

    auto records = sink.records();
    // 4 threads × 200 messages gives 800 records, so this count shows that no record was dropped.
    ASSERT_EQ(records.size(), std::size_t(threads * perThread));
    std::set<std::string> messages;
    for (const auto& record : records) {
        EXPECT_EQ(record.severity, 4);
        EXPECT_EQ(record.channel, "tesseldata::object_serialization");
        messages.insert(record.message);
    }
    // Each thread and index pair produces a distinct message, so 800 distinct texts show that no
    // record was merged with another or cut up; "thread 3 message 199" is the last message of the
    // last thread.
    EXPECT_EQ(messages.size(), records.size());
    EXPECT_TRUE(messages.count("thread 3 message 199"));
}

} // namespace
