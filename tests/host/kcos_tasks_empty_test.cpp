// Class system: the pool-thread task context and the inherited static
// method "empty".
#include "support/TestSupport.hpp"
#include "host/except/Exception.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/TaskContext.hpp"
#include "host/kcos/om.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

using namespace kcos;
using kcos::internal::makeInterned;
using kcostest::Classes;
using kcostest::raisedBy;

namespace {

// Calls the static "empty" with one row of dimensions; null when the call
// reports failure.
OwnedQxArray callEmpty(const COSClass* cls, std::vector<double> dims) {
    // Builds a 1-by-N double row and copies the requested dimensions into it in order, so {0, 5,
    // 2} becomes the row [0 5 2].
    OwnedQxArray row(qxCreateDoubleMatrix(1, dims.size()));
    std::copy(dims.begin(), dims.end(), static_cast<double*>(qxGetData(row.get())));
    qxArray* out = nullptr;
    const qxArray* in[] = {row.get()};
    // Asks for one output into `out` and passes the row as the only input. A false return is
    // turned into a null OwnedQxArray, which is what lets a test tell a failed call from a result.
    if (!omCallMethod(cls->getInternedName(), makeInterned("empty"), getSystemClient(), 1, &out, 1, in, true))
        return {};
    return from_tessel(out);
}

} // namespace

// A class built with nonConcurrent() is found normally on this thread, but the same lookup raises
// NonConcurrentLibrary on a pool thread. A class without that mark is found on both.
TEST(KcosTasks, NonConcurrentClassesAreRefusedOnPoolThreadsOnly) {
    Classes classes;
    COSClass* serial = classes.define(ClassBuilder("kt.tasks.Serial").nonConcurrent());
    COSClass* free = classes.define(ClassBuilder("kt.tasks.Free"));
    EXPECT_EQ(COSClass::getClass(serial->getInternedName()), serial);

    std::string refused;
    COSClass* freeSeen = nullptr;
    std::thread worker([&] {
        // For this scope the worker counts as a pool thread. The final check on the main thread
        // shows the mark never reached the thread that joined it.
        tasks::PoolThreadScope pool;
        EXPECT_TRUE(tasks::onPoolThread());
        try {
            COSClass::getClass(serial->getInternedName());
        } catch (const foundation::core::except::Exception<TESSEL::ktasks::constraints::NonConcurrentLibrary>& e) {
            // Only the message is kept, so the main thread can check that it names the refused
            // class.
            refused = e.what();
        }
        // The concurrent class is looked up after the refusal, on the same pool thread, so a
        // refusal does not poison later lookups.
        freeSeen = COSClass::getClass(free->getInternedName());
    });
    worker.join();
    EXPECT_NE(refused.find("kt.tasks.Serial"), std::string::npos);
    EXPECT_EQ(freeSeen, free);
    EXPECT_FALSE(tasks::onPoolThread());
}

TEST(KcosEmpty, EveryClassInheritsEmptyUnlessItDefinesItsOwn) {
    Classes classes;
    COSClass* plain = classes.define(ClassBuilder("kt.empty.Plain"));
    // Dimensions 0-by-5-by-2 hold zero elements, so the call succeeds. The result belongs to the
    // calling class and keeps all three dimensions, including the 5 in the second place.
    OwnedQxArray inherited = callEmpty(plain, {0, 5, 2});
    ASSERT_TRUE(inherited);
    EXPECT_EQ(omGetCOSClassID(inherited.get()), plain->getInternedName());
    EXPECT_EQ(qxGetNumberOfDimensions(inherited.get()), 3u);
    EXPECT_EQ(qxGetDimensions(inherited.get())[1], 5u);
    // An "empty" array must be empty, and the dimensions whole numbers that
    // fit a size.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row must be refused with invalidArgument. 2-by-3 holds six elements, 0.5 is not whole,
    // -1 is negative, a single dimension is refused, 1e30 and 2^64 are too big for a size, and
    // infinity and NaN are not numbers of elements.
    for (const std::vector<double>& bad : {std::vector<double>{2, 3},
                                           {0.5, 0},
                                           {-1, 0},
                                           {0},
                                           {0, 1e30},
                                           {0, 18446744073709551616.0},
                                           {0, inf},
                                           {nan, 0}})
        EXPECT_EQ(raisedBy([&] { callEmpty(plain, bad); }).id, "TESSEL:kcos:invalidArgument");

    // This class defines its own static "empty" whose body produces no outputs, so the call
    // reaches it rather than the inherited one and reports failure.
    COSClass* refusing = classes.define(
        ClassBuilder("kt.empty.Refusing")
            .method("empty", true, 1,
                    [](const COSClient&, const std::vector<const qxArray*>&, int, std::vector<OwnedQxArray>&) {}));
    EXPECT_FALSE(callEmpty(refusing, {0, 0}));
}
