// Class-system methods: calling accessible static methods.
#include "KcosObjects.hpp"

using namespace kcos;
using namespace kcostest;
using kcos::internal::makeInterned;

namespace {

// Defines one class with four methods: a public static method, a private static method, an
// instance method that counts its runs, and a static method declared with one output but given no
// body. It then checks which calls omCallMethod runs and that every refused call leaves its output
// slot null.
TEST(KcosMethods, CallMethodRunsAccessibleStaticMethodsOnly) {
    Classes classes;
    // plusOne writes two outputs: the first input plus one, and the number of inputs. A call with
    // the single input 41 therefore yields 42 and 1.
    const auto plusOne = [](const COSClient&, const std::vector<const qxArray*>& in, int,
                            std::vector<OwnedQxArray>& out) {
        out.emplace_back(qxCreateDoubleScalar(qxGetScalar(in.at(0)) + 1));
        out.emplace_back(qxCreateDoubleScalar(static_cast<double>(in.size())));
    };
    // Counts runs of the instance method. It must still be zero at the end, because omCallMethod
    // is expected to refuse instance methods even for the system client.
    int instanceCalls = 0;
    classes.define(ClassBuilder("kt.call.Base")
                       .method("next", true, 2, plusOne)
                       .method("secret", true, 2, plusOne, Access::Private)
                       .method("instance", false, 0,
                               [&](const COSClient&, const std::vector<const qxArray*>&, int,
                                   std::vector<OwnedQxArray>&) { ++instanceCalls; })
                       .method("silent", true, 1, {}));
    // Derived declares no members of its own, so every method it reaches is inherited from
    // kt.call.Base.
    COSClass* derived = classes.define(ClassBuilder("kt.call.Derived").superclass("kt.call.Base"));
    const COSInternedBase base = makeInterned("kt.call.Base");

    OwnedQxArray input(qxCreateDoubleScalar(41));
    const qxArray* inputs[] = {input.get()};
    // Both slots start null, so a slot a call never wrote can be told apart from one it filled.
    qxArray* outputs[2] = {nullptr, nullptr};
    ASSERT_TRUE(omCallMethod(base, makeInterned("next"), COSClient::outside(), 2, outputs, 1, inputs, false));
    // The outputs are wrapped at once so they are released even if an expectation below fails.
    OwnedQxArray first(outputs[0]), second(outputs[1]);
    EXPECT_EQ(qxGetScalar(first.get()), 42);
    EXPECT_EQ(qxGetScalar(second.get()), 1);

    // The first method of a name is the class's own, then its superclasses'.
    for (const char* name : {"next", "instance", "missing"}) {
        // For "missing" the list is empty, so the first method must be null. For the other names
        // it must be the list's front.
        const std::vector<COSInterface*> all = derived->findMethods(makeInterned(name));
        EXPECT_EQ(derived->findFirstMethod(makeInterned(name)), all.empty() ? nullptr : all.front()) << name;
    }
    EXPECT_NE(derived->findFirstMethod(makeInterned("next")), nullptr);

    // Inherited static methods are found through the subclass.
    qxArray* inherited = nullptr;
    // Asks for one output from a method that makes two. Only the first, 41 + 1 = 42, is written
    // into inherited.
    ASSERT_TRUE(omCallMethod(derived->getInternedName(), makeInterned("next"), COSClient::outside(), 1, &inherited, 1,
                             inputs, false));
    OwnedQxArray inheritedOwned(inherited);
    EXPECT_EQ(qxGetScalar(inherited), 42);

    // One slot is shared by every case. A refused call that wrote into it would fail the null
    // check that ends each pass.
    qxArray* untouched = nullptr;
    struct Case {
        const char* what;
        COSInternedBase cls;
        const char* method;
        COSClient client;
        int nargout;
        bool runs;
    };
    // Only the private method called as the system client is expected to run. "silent" declares
    // one output but has no body, so asking it for one output is refused.
    const Case cases[] = {
        {"instance method", base, "instance", getSystemClient(), 0, false},
        {"no such method", base, "missing", getSystemClient(), 0, false},
        {"no such class", makeInterned("kt.call.None"), "next", getSystemClient(), 0, false},
        {"private method from outside", base, "secret", COSClient::outside(), 1, false},
        {"private method as the system", base, "secret", getSystemClient(), 1, true},
        {"fewer outputs than asked", base, "silent", getSystemClient(), 1, false},
    };
    for (const Case& c : cases) {
        const bool ran = omCallMethod(c.cls, makeInterned(c.method), c.client, c.nargout, &untouched, 1, inputs, false);
        EXPECT_EQ(ran, c.runs) << c.what;
        // std::exchange returns the output and resets untouched to null in one step, so the null
        // check below holds for the running case too.
        if (ran) from_tessel(std::exchange(untouched, nullptr));
        EXPECT_EQ(untouched, nullptr) << c.what;
    }
    EXPECT_EQ(instanceCalls, 0);
}

} // namespace

namespace {

// Each level two classes, both deriving from both classes of the level above:
// 2^LEVELS paths lead from the bottom to the root, 2 * LEVELS + 1 classes
// lie on them. A lookup that walked every path would not finish.
TEST(KcosMethods, LookupsInALatticeOfDiamondsMeetEachClassOnce) {
    // With LEVELS = 40 there are 2^40 paths to the root, but only 2 * 40 + 1 = 81 classes,
    // counting both classes of level 40. A lookup must therefore mark the classes it has seen.
    constexpr int LEVELS = 40;
    Classes classes;
    classes.define(ClassBuilder("kt.lattice.Root").property("p").method("m", true, 0, {}));
    std::string a = "kt.lattice.Root";
    std::string b = a;
    // At level 1, a and b both name Root, so each new class gets Root as its only superclass. From
    // level 2 on, each class derives from A and B of the level above.
    for (int level = 1; level <= LEVELS; ++level) {
        const std::string na = "kt.lattice.A" + std::to_string(level);
        const std::string nb = "kt.lattice.B" + std::to_string(level);
        for (const std::string& name : {na, nb}) {
            ClassBuilder builder(name);
            builder.superclass(a);
            // Without this check, Root would be named twice as the superclass of both level-1
            // classes.
            if (b != a) builder.superclass(b);
            classes.define(std::move(builder));
        }
        a = na;
        b = nb;
    }
    // After the loop, a holds "kt.lattice.A40", the class at the bottom of the lattice.
    const COSClass* bottom = COSClass::getClass(makeInterned(a));
    ASSERT_NE(bottom, nullptr);
    const std::vector<COSInterface*> methods = bottom->findMethods(makeInterned("m"));
    ASSERT_EQ(methods.size(), 1u) << "the root's method once, not once per path";
    EXPECT_EQ(bottom->findFirstMethod(makeInterned("m")), methods.front());
    EXPECT_NE(bottom->findProperty(makeInterned("p")), nullptr);
    EXPECT_TRUE(bottom->findMethods(makeInterned("missing")).empty());
    EXPECT_EQ(bottom->findFirstMethod(makeInterned("missing")), nullptr);
    EXPECT_EQ(bottom->findProperty(makeInterned("missing")), nullptr);
}

} // namespace
