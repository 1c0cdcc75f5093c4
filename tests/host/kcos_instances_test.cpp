// Class-system instances: copies, defaults and constructors, deleted handles, wrapped data.
#include "KcosObjects.hpp"

using namespace kcos;
using namespace kcostest;
using kcos::internal::makeInterned;

namespace {

// A duplicate the caller may change objects and all: value objects are
// copied (once each, however often held, a cycle through their values
// included), handles stay the objects they are.
TEST(KcosInstances, ADuplicateWithOwnValuesCopiesEachValueObjectOnce) {
    Classes classes;
    COSClass* node = classes.define(ClassBuilder("kt.own.Node").property("v").property("next"));
    COSClass* peer = classes.define(ClassBuilder("kt.own.Peer").handle());
    // The helper takes the value by value so each call's temporary array is released once the
    // property holds it.
    const auto set = [](const COSInterfacePtr& o, const char* name, OwnedQxArray value) {
        asObject(o)->setProperty(asObject(o)->findProperty(makeInterned(name)), value.get(), COSClient::outside());
    };
    const auto element = [](const qxArray* a, std::size_t i) { return omGetArrayElement(a, i); };
    COSInterfacePtr a = preparedInstance(node);
    COSInterfacePtr b = preparedInstance(node);
    COSInterfacePtr h = preparedInstance(peer);
    set(a, "v", OwnedQxArray(qxCreateDoubleScalar(1)));
    set(b, "v", OwnedQxArray(qxCreateDoubleScalar(2)));
    set(b, "next", OwnedQxArray(omCreateKCOSScalar(a))); // a cycle: a -> b -> a
    // The 1x2 cell puts handle h first and b second; setting it as a's "next" closes the cycle a
    // to b to a.
    OwnedQxArray cell(qxCreateCellArray(2, std::vector<std::size_t>{1, 2}.data()));
    qxSetCell(cell.get(), 0, omCreateKCOSScalar(h));
    qxSetCell(cell.get(), 1, omCreateKCOSScalar(b));
    set(a, "next", std::move(cell));
    // The same object in both elements checks that the duplicate copies it once and puts that copy
    // in both places.
    OwnedQxArray held(omCreateKCOSMatrix(1, 2, node->getInternedName()));
    omSetArrayElement(held.get(), 0, a);
    omSetArrayElement(held.get(), 1, a); // the same object twice

    OwnedQxArray copy(omDuplicateWithOwnValues(held.get()));
    const COSInterfacePtr a2 = element(copy.get(), 0);
    ASSERT_NE(a2, a);
    EXPECT_EQ(element(copy.get(), 1), a2) << "one copy for every place that held the object";
    const OwnedQxArray next = valueOf(asObject(a2), "next");
    // Handle objects are shared, not copied: the copy's cell still holds h itself.
    EXPECT_EQ(element(qxGetCell(next.get(), 0), 0), h) << "a handle is a reference";
    const COSInterfacePtr b2 = element(qxGetCell(next.get(), 1), 0);
    ASSERT_NE(b2, b);
    // b's copy points back at a's copy rather than at a, so a cycle is rebuilt wholly among the
    // copies.
    EXPECT_EQ(element(valueOf(asObject(b2), "next").get(), 0), a2) << "the cycle closes on the copy";

    set(b2, "v", OwnedQxArray(qxCreateDoubleScalar(20)));
    set(a2, "v", OwnedQxArray(qxCreateDoubleScalar(10)));
    // Changing both copies leaves the originals' values and the original array's elements
    // unchanged.
    EXPECT_EQ(qxGetScalar(valueOf(asObject(a), "v").get()), 1);
    EXPECT_EQ(qxGetScalar(valueOf(asObject(b), "v").get()), 2);
    EXPECT_EQ(element(held.get(), 0), a);
    // Cycles among objects are the owner's to break: both copies hold each other.
    set(b2, "next", OwnedQxArray(qxCreateDoubleScalar(0)));
    set(b, "next", OwnedQxArray(qxCreateDoubleScalar(0)));
}

// omCopyInstance copies declared and dynamic properties into a valid object of the same class.
// Later changes to either side do not reach the other, and the copy outlives its source.
TEST(KcosInstances, CopiesAreIndependent) {
    Classes classes;
    COSClass* cls = classes.define(ClassBuilder("kt.copy.Point").property("x").property("y"));
    COSInterfacePtr original = preparedInstance(cls);
    COSObject* obj = asObject(original);
    OwnedQxArray one(qxCreateDoubleScalar(1));
    obj->setProperty(obj->findProperty(makeInterned("x")), one.get(), COSClient::outside());
    // A dynamic property "note" of type "any" is added to this one object only; the copy must
    // still carry it and its value.
    COSInterfacePtr extra = COSGenericProp::createNewDynamicProp(makeInterned("note"), makeInterned("any"), {});
    obj->insertDynamicProperty(extra);
    obj->setProperty(extra.get(), one.get(), COSClient::outside());

    COSInterfacePtr copy = omCopyInstance(original);
    COSObject* dup = asObject(copy);
    ASSERT_NE(dup, obj);
    EXPECT_EQ(dup->getClass(), cls);
    EXPECT_FALSE(dup->isInvalid());
    EXPECT_EQ(qxGetScalar(valueOf(dup, "x").get()), 1);
    EXPECT_EQ(qxGetScalar(valueOf(dup, "note").get()), 1);

    OwnedQxArray two(qxCreateDoubleScalar(2));
    OwnedQxArray three(qxCreateDoubleScalar(3));
    dup->setProperty(dup->findProperty(makeInterned("x")), two.get(), COSClient::outside());
    dup->setProperty(dup->findProperty(makeInterned("note")), two.get(), COSClient::outside());
    obj->setProperty(obj->findProperty(makeInterned("y")), three.get(), COSClient::outside());
    EXPECT_EQ(qxGetScalar(valueOf(obj, "x").get()), 1);
    EXPECT_EQ(qxGetScalar(valueOf(obj, "note").get()), 1);
    // "y" was set on the original only after copying, so the copy keeps its empty default.
    EXPECT_TRUE(qxIsEmpty(valueOf(dup, "y").get()));

    original.reset(); // the copy outlives its source
    EXPECT_EQ(qxGetScalar(valueOf(dup, "note").get()), 2);
    // Copying the class itself, which is no instance, raises invalidArgument.
    EXPECT_EQ(raisedBy([&] { omCopyInstance(COSInterfacePtr(cls)); }).id, "TESSEL:kcos:invalidArgument");
}

// Creation runs in three steps. newInstance gives an invalid object with no stored values,
// prepareNewInstance fills in defaults (size 3, label empty) without the constructor, and
// constructNewInstance runs the constructor, which sees those defaults, and makes the object
// valid.
TEST(KcosInstances, NewInstancesGetDefaultsThenTheirConstructor) {
    Classes classes;
    COSPropInfo::Definition size = definition("size");
    size.defaultValue = [] { return OwnedQxArray(qxCreateDoubleScalar(3)); };
    std::vector<double> seenByConstructor;
    COSClass::Hooks hooks;
    hooks.constructor = [&](COSObject& o) {
        seenByConstructor.push_back(qxGetScalar(o.storedValue(cosiToProp(o.findProperty(makeInterned("size"))))));
        OwnedQxArray label(qxCreateString("made"));
        o.setProperty(o.findProperty(makeInterned("label")), label.get(), getSystemClient());
    };
    COSClass* cls = classes.define(ClassBuilder("kt.new.Box").property(size).property("label").hooks(hooks));

    COSInterfacePtr object = cls->newInstance();
    COSObject* obj = asObject(object);
    EXPECT_EQ(obj->storedValue(propOf(cls, "size")), nullptr) << "no defaults before preparation";
    EXPECT_TRUE(obj->isInvalid());
    cls->prepareNewInstance(object.get());
    EXPECT_EQ(qxGetScalar(obj->storedValue(propOf(cls, "size"))), 3);
    EXPECT_TRUE(qxIsEmpty(obj->storedValue(propOf(cls, "label"))));
    EXPECT_TRUE(seenByConstructor.empty());
    cls->constructNewInstance(object.get());
    EXPECT_EQ(seenByConstructor, (std::vector<double>{3}));
    EXPECT_EQ(qxArrayToString(obj->storedValue(propOf(cls, "label"))), "made");
    EXPECT_FALSE(obj->isInvalid());

    // A bare instance is set up with defaults but never constructed.
    COSInterfacePtr bare = cls->bareInstance();
    cls->setupBareInstance(bare.get());
    EXPECT_EQ(qxGetScalar(asObject(bare)->storedValue(propOf(cls, "size"))), 3);
    EXPECT_TRUE(asObject(bare)->isInvalid());
    // The class completes only an object that made its own set-up call.
    EXPECT_EQ(raisedBy([&] { cls->completeBareInstance(bare.get()); }).id, "TESSEL:kcos:invalidArgument");
    // setupForLoad is the call the object must make itself before completeBareInstance accepts it.
    // Completing then validates the object without running the constructor, so the constructor
    // count stays 1 and label stays empty.
    asObject(bare)->setupForLoad();
    cls->completeBareInstance(bare.get());
    EXPECT_FALSE(asObject(bare)->isInvalid());
    EXPECT_EQ(seenByConstructor.size(), 1u);
    EXPECT_TRUE(qxIsEmpty(asObject(bare)->storedValue(propOf(cls, "label"))));
}

// omConstructObjectWithClient builds, constructs and wraps a new object in a 1x1 array of its
// class. For an enumeration or the heterogeneous mixin it returns null, and for an undefined class
// it raises.
TEST(KcosInstances, ConstructObjectWithClientRunsTheConstructor) {
    Classes classes;
    COSClass::Hooks hooks;
    int constructed = 0;
    hooks.constructor = [&](COSObject&) { ++constructed; };
    COSClass* cls = classes.define(ClassBuilder("kt.construct.Thing").property("p").hooks(hooks));
    COSClass* colour = classes.define(ClassBuilder("kt.construct.Colour").enumeration({"Red"}));

    OwnedQxArray made(omConstructObjectWithClient(cls->getInternedName(), 0, nullptr, COSClient::outside()));
    ASSERT_TRUE(made);
    EXPECT_EQ(constructed, 1);
    EXPECT_EQ(qxGetNumberOfElements(made.get()), 1u);
    EXPECT_EQ(omGetCOSClassID(made.get()), cls->getInternedName());
    COSInterfacePtr element = omGetArrayElement(made.get(), 0);
    EXPECT_FALSE(asObject(element)->isInvalid());
    EXPECT_TRUE(qxIsEmpty(asObject(element)->storedValue(propOf(cls, "p"))));

    EXPECT_EQ(omConstructObjectWithClient(colour->getInternedName(), 0, nullptr, COSClient::outside()), nullptr);
    EXPECT_EQ(omConstructObjectWithClient(makeInterned(HETEROGENEOUS_MIXIN_NAME), 0, nullptr, COSClient::outside()),
              nullptr);
    EXPECT_EQ(raisedBy([] {
                  omConstructObjectWithClient(makeInterned("kt.construct.None"), 0, nullptr, COSClient::outside());
              }).id,
              "TESSEL:kcos:undefinedClass");
}

// A deleted handle keeps its class and is stored like any element. omGetArrayElement returns it,
// while omGetLiveArrayElement returns an empty pointer for it and the object only for a live
// element.
TEST(KcosInstances, DeletedHandlesReadAsEmptyLiveElements) {
    Classes classes;
    COSClass* cls = classes.define(ClassBuilder("kt.deleted.Handle").handle().property("p"));
    EXPECT_TRUE(cls->isHandle());
    COSInterfacePtr deleted = omCreateDeletedHandle(cls->getInternedName());
    EXPECT_TRUE(asObject(deleted)->isDeleted());
    EXPECT_EQ(asObject(deleted)->getClass(), cls);

    OwnedQxArray a(omCreateKCOSMatrix(1, 2, cls->getInternedName()));
    omSetArrayElement(a.get(), 0, deleted);
    omSetArrayElement(a.get(), 1, preparedInstance(cls));
    EXPECT_EQ(omGetArrayElement(a.get(), 0), deleted);
    EXPECT_FALSE(omGetLiveArrayElement(a.get(), 0));
    EXPECT_TRUE(omGetLiveArrayElement(a.get(), 1));
    EXPECT_EQ(raisedBy([] { omCreateDeletedHandle(makeInterned("kt.deleted.None")); }).id,
              "TESSEL:kcos:undefinedClass");
}

// The wrapped object keeps the payload alive after the caller's pointer is reset. getWrappedData
// answers for the object's class and its superclass, and gives null for an unrelated class or a
// null class.
TEST(KcosInstances, WrappedDataIsReachableThroughTheWrappingClass) {
    Classes classes;
    COSClass* wrapper = classes.define(ClassBuilder("kt.wrap.Wrapper"));
    COSClass* special = classes.define(ClassBuilder("kt.wrap.Special").superclass("kt.wrap.Wrapper"));
    COSClass* other = classes.define(ClassBuilder("kt.wrap.Other"));
    auto payload = std::make_shared<int>(42);
    std::weak_ptr<int> watch = payload;

    COSInterfacePtr object = omWrapData(special->getInternedName(), payload);
    payload.reset();
    COSObject* obj = asObject(object);
    EXPECT_EQ(obj->getClass(), special);
    EXPECT_FALSE(obj->isInvalid());
    ASSERT_NE(obj->getWrappedData(special), nullptr);
    EXPECT_EQ(*static_cast<int*>(obj->getWrappedData(special)), 42);
    EXPECT_EQ(obj->getWrappedData(wrapper), obj->getWrappedData(special));
    EXPECT_EQ(obj->getWrappedData(other), nullptr);
    EXPECT_EQ(obj->getWrappedData(nullptr), nullptr);

    object.reset(); // the object owns the data
    // Releasing the last reference to the object frees the payload, so the weak pointer has
    // expired.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(raisedBy([] { omWrapData(makeInterned("kt.wrap.None"), nullptr); }).id, "TESSEL:kcos:undefinedClass");
}

} // namespace
