// Engines running class-system functions: the class system's feval
// dispatcher, work submitted as the engine's own, and the running request's ID.
#include "support/TestSupport.hpp"
#include "host/kcos/COS.hpp"
#include "host/kcos/FunctionCalls.hpp"
#include "host/kcos/om.hpp"
#include "host/kvm/KVM.hpp"
#include "host/tesseldata/Factories.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using foundation::tesseldata::Array;

// Takes one "uint64 scalar" and returns it as a double; records what it saw.
class EchoFunction final : public kcos::COSMethodInfo {
public:
    explicit EchoFunction(std::string name) : m_name(std::move(name)) {}
    const char* getName() const override { return m_name.c_str(); }
    // Declares one argument of type "uint64 scalar". The dispatcher is expected to convert the
    // int64 argument to this type and to reject a wrong count or an incompatible type.
    kcos::COSMethodSignaturePtr getSignature() const override {
        return kcos::COSMethodSignature::createMethodSignature({kcos::internal::makeInterned("uint64 scalar")});
    }
    void invoke(const kcos::COSClient&, const std::vector<const qxArray*>& inputs, int,
                std::vector<OwnedQxArray>& outputs) override {
        seenClass = qxGetClassID(inputs.at(0));
        // Both records are static atomics because invoke runs on the engine's thread and the test
        // reads them afterwards from its own thread.
        seenRequest = kvm::KVM::runningRequestID();
        // The uint64 input is returned as a double: an argument of 7 gives 7.0.
        outputs.emplace_back(
            qxCreateDoubleScalar(static_cast<double>(*static_cast<const std::uint64_t*>(qxGetData(inputs[0])))));
    }
    static inline std::atomic<qxClassID> seenClass{qxUNKNOWN_CLASS};
    static inline std::atomic<kvm::RequestID> seenRequest{0};

private:
    std::string m_name;
};

class FevalDispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The dispatcher is installed and "kt_dispatch.echo" registered before the engine exists,
        // so every call made through this fixture can resolve the function.
        kcos::installFunctionDispatcher();
        omGetNamespace("kt_dispatch")->addMethod(new EchoFunction("echo"), 0, 0);
        engine = kvm::KVM::create();
    }
    void TearDown() override { engine->shutdown(); }

    boost::unique_future<kvm::KVM::Result> call(const std::string& name, std::vector<Array> args,
                                                kvm::RequestID id = 0) {
        // An id of 0 means a new request ID is created. processPendingRequests is called right
        // after queuing so that the request is handled before the caller waits on the future.
        auto future = engine->feval(name, std::move(args), 1, kvm::RunOptions(kvm::WhenToDequeue::WhenIdle), false,
                                    id ? id : engine->createRequestID());
        engine->processPendingRequests();
        return future;
    }
    // Deliberately int64, so the call must convert it to the declared uint64.
    static Array int64(std::int64_t v) { return foundation::tesseldata::ArrayFactory().createScalar<std::int64_t>(v); }

    std::shared_ptr<kvm::KVM> engine;
};

TEST_F(FevalDispatchTest, ArgumentsTakeTheDeclaredTypeAndOutputsComeBack) {
    const kvm::RequestID id = engine->createRequestID();
    auto result = call("kt_dispatch.echo", {int64(7)}, id).get();
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(foundation::tesseldata::TypedArray<double>(result[0])[0], 7.0);
    EXPECT_EQ(EchoFunction::seenClass.load(), qxUINT64_CLASS);
    // Inside invoke, runningRequestID reported the ID passed to feval.
    EXPECT_EQ(EchoFunction::seenRequest.load(), id);
    // Outside a running request, the ID reads 0.
    EXPECT_EQ(kvm::KVM::runningRequestID(), 0u);
}

// Each row must fail through its future with the given error id: an unknown name, too few or too
// many arguments, or a char array where a uint64 is declared.
TEST_F(FevalDispatchTest, CallsThatCannotRunFailThroughTheFuture) {
    const struct {
        const char* name;
        std::vector<Array> args;
        const char* error;
    } cases[] = {
        {"kt_dispatch.missing", {int64(1)}, "TESSEL:kcos:undefinedFunction"},
        {"kt_dispatch.echo", {}, "TESSEL:kcos:invalidArgument"},
        {"kt_dispatch.echo", {int64(1), int64(2)}, "TESSEL:kcos:invalidArgument"},
        {"kt_dispatch.echo",
         {foundation::tesseldata::ArrayFactory().createCharArray("x")},
         "TESSEL:kcos:incompatibleType"},
    };
    for (const auto& c : cases) {
        auto future = call(c.name, c.args);
        const auto raised = kcostest::raisedBy([&] { future.get(); });
        EXPECT_EQ(raised.id, c.error) << c.name << " with " << c.args.size() << " arguments";
    }
}

TEST_F(FevalDispatchTest, SubmittedWorkRunsAsTheEnginesOwn) {
    engine->start();
    std::thread::id ranOn;
    // Starts at 1 so that reading 0 proves the work wrote the value.
    kvm::RequestID requestSeen = 1;
    engine
        ->submit([&] {
            ranOn = std::this_thread::get_id();
            requestSeen = kvm::KVM::runningRequestID();
        })
        .get();
    EXPECT_EQ(ranOn, engine->engineThreadId());
    // Submitted work runs on the engine thread but is not a request, so it sees ID 0.
    EXPECT_EQ(requestSeen, 0u);
    auto failing = engine->submit([] { throw std::range_error("inside"); });
    // An exception thrown by submitted work reaches the caller through the future.
    EXPECT_THROW(failing.get(), std::range_error);
    engine->shutdown();
    // After shutdown, submit fails with std::logic_error when its future is read.
    EXPECT_THROW(engine->submit([] {}).get(), std::logic_error);
}

// While another thread re-registers "echo" 200 times, every queued call must still find a function
// and return 3.0.
TEST_F(FevalDispatchTest, FunctionsAreFoundWhileAnotherThreadRegisters) {
    engine->start();
    std::atomic<bool> done{false};
    std::thread registrar([&] {
        for (int i = 0; i < 200; ++i) omGetNamespace("kt_dispatch")->addMethod(new EchoFunction("echo"), 0, 0);
        done = true;
    });
    std::vector<boost::unique_future<kvm::KVM::Result>> calls;
    // The cap bounds the loop in case registration runs long.
    while (!done && calls.size() < 20000)
        calls.push_back(engine->feval("kt_dispatch.echo", {int64(3)}, 1, kvm::RunOptions(kvm::WhenToDequeue::WhenIdle),
                                      false, engine->createRequestID()));
    registrar.join();
    for (auto& f : calls) EXPECT_EQ(foundation::tesseldata::TypedArray<double>(f.get()[0])[0], 3.0);
}

} // namespace
