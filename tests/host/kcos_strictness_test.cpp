// Class-system strictness: typed properties, foreign members, empty elements, visiting order.
#include "KcosObjects.hpp"

#include <functional>

using namespace kcos;
using namespace kcostest;
using kcos::internal::makeInterned;

namespace {

// A "double" property refuses a null value with noValue and keeps its non-null stored value; an
// "any" property accepts null, so nothing is raised (empty id) and its stored value becomes null.
TEST(KcosStrictness, TypedPropertiesRefuseNoValue) {
    Classes classes;
    COSClass* cls = classes.define(ClassBuilder("kt.strict.Typed").property("d", "double").property("a", "any"));
    COSInterfacePtr object = preparedInstance(cls);
    COSObject* obj = asObject(object);
    const auto set = [&](const char* name) {
        obj->setProperty(obj->findProperty(makeInterned(name)), nullptr, getSystemClient());
    };
    EXPECT_EQ(raisedBy([&] { set("d"); }).id, "TESSEL:kcos:noValue");
    EXPECT_NE(obj->storedValue(cosiToProp(obj->findProperty(makeInterned("d")))), nullptr);
    EXPECT_EQ(raisedBy([&] { set("a"); }).id, "");
    EXPECT_EQ(obj->storedValue(cosiToProp(obj->findProperty(makeInterned("a")))), nullptr);
}

TEST(KcosStrictness, MembersOfAnotherClassAreNotAnObjectsToReadOrWrite) {
    Classes classes;
    COSClass* mine = classes.define(ClassBuilder("kt.strict.Mine").property("v", "double"));
    COSClass* theirs = classes.define(ClassBuilder("kt.strict.Theirs").property("v", "double"));
    COSInterfacePtr object = preparedInstance(mine);
    // foreign is a property with the same name and type in an unrelated class; both the read and
    // the write refuse it with noSuchProperty, so the lookup goes by the member itself and not by
    // its name.
    COSInterface* foreign = theirs->findProperty(makeInterned("v"));
    EXPECT_EQ(raisedBy([&] { releaseValue(asObject(object)->getProperty(foreign, getSystemClient())); }).id,
              "TESSEL:kcos:noSuchProperty");
    OwnedQxArray one(qxCreateDoubleScalar(1));
    EXPECT_EQ(raisedBy([&] { asObject(object)->setProperty(foreign, one.get(), getSystemClient()); }).id,
              "TESSEL:kcos:noSuchProperty");
}

// An element of an array made without objects (omCreateKCOSArray, the
// service's createObjectQxArray) holds nothing. Every operation that needs an
// object says which operation and which argument it was, and what to do.
TEST(KcosStrictness, AnEmptyElementNamesTheOperationThatNeededAnObject) {
    Classes classes;
    COSClass* cls = classes.define(ClassBuilder("kt.strict.Empty").property("v", "double"));
    // The 1x1 array is created from a class name alone, so its single element is an empty pointer,
    // as the next check asserts.
    OwnedQxArray array(omCreateKCOSMatrix(1, 1, cls->getInternedName()));
    const COSInterfacePtr empty = omGetArrayElement(array.get(), 0);
    ASSERT_FALSE(empty);
    OwnedQxArray one(qxCreateDoubleScalar(1));
    const struct {
        const char* operation;
        std::function<void()> call;
    } cases[] = {
        {"omSetPropertyWithNoPermissionCheck",
         [&] { omSetPropertyWithNoPermissionCheck(empty, {}, makeInterned("v"), one.get()); }},
        {"omCreateKCOSScalar", [&] { OwnedQxArray made(omCreateKCOSScalar(empty)); }},
        {"omCopyInstance", [&] { omCopyInstance(empty); }},
        {"omSetArrayElement", [&] { omSetArrayElement(array.get(), 0, COSInterfacePtr(cls->findProperty(makeInterned("v")))); }},
    };
    // Besides the invalidArgument id, each message must name its own operation and contain the
    // word "object".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        const Raised raised = raisedBy(c.call);
        EXPECT_EQ(raised.id, "TESSEL:kcos:invalidArgument");
        EXPECT_NE(raised.text.find(c.operation), std::string::npos) << raised.text;
        EXPECT_NE(raised.text.find("object"), std::string::npos) << raised.text;
    }
    // The empty element's text says where its object should come from.
    EXPECT_NE(raisedBy(cases[0].call).text.find("store an object"), std::string::npos);
}

TEST(KcosStrictness, VisitingReachesPropertiesThenMethodsAndEvents) {
    Classes classes;
    classes.define(ClassBuilder("kt.strict.Base").property("b", "any").method("run", true, 0, {}).event("ready"));
    COSClass* cls = classes.define(ClassBuilder("kt.strict.Derived")
                                       .superclass("kt.strict.Base")
                                       .property("d", "any")
                                       .method("stop", true, 0, {}));
    // Records the kind and name of each member in visiting order; the cast assumes every visited
    // member is a COSMemberInfo.
    struct Collector : COSVisitor<COSInterface*> {
        std::vector<std::pair<COSInterface::Kind, std::string>> seen;
        void visit(COSInterface* member) override {
            seen.emplace_back(member->kind(), static_cast<COSMemberInfo*>(member)->getName());
        }
    } collector;
    cls->accept(collector);
    using K = COSInterface::Kind;
    // All properties come first, base before derived (b, d); after them come the base's method and
    // event, then the derived class's method, so methods and events are grouped by class.
    EXPECT_EQ(
        collector.seen,
        (std::vector<std::pair<K, std::string>>{
            {K::Property, "b"}, {K::Property, "d"}, {K::Method, "run"}, {K::Event, "ready"}, {K::Method, "stop"}}));
}

} // namespace
