// Reading and writing single properties without access checks, property
// references, and property lists over native object arrays.
#include "support/TestSupport.hpp"

#include "errors/Exceptions.hpp"
#include "errors/MessageErrors.hpp"
#include "host/strings/StringLibrary.hpp"
#include "objects/PropertyAccess.hpp"
#include "objects/PropertyList.hpp"
#include "objects/PropertyReference.hpp"
#include "objects/ValueObjectQxImpl.hpp"

#include <functional>
#include <ostream>

using namespace mdtest;
using td::TesselClassIdentifier;
using td::TesselPropertyIdentifier;
namespace tdt = td::tessel;

namespace foundation::extdata::matrix_data {
// Names a write's outcome in a failed expectation.
void PrintTo(PropertyWrite outcome, std::ostream* out) {
    // Google Test finds this PrintTo by argument-dependent lookup in the enum's namespace, so a
    // failed EXPECT_EQ on a PropertyWrite prints the outcome's name instead of its integer value.
    // A value outside the three enumerators prints nothing.
    switch (outcome) {
    case PropertyWrite::Stored: *out << "Stored"; return;
    case PropertyWrite::RefusalTolerated: *out << "RefusalTolerated"; return;
    case PropertyWrite::Skipped: *out << "Skipped"; return;
    }
}
} // namespace foundation::extdata::matrix_data

namespace {

// Builds two related classes for the access tests: the base has a public "area" and a private
// "secret", and the subclass defines a second "secret" of its own. Each Shapes gets fresh class
// names from uniqueName, so tests that build their own Shapes do not share class definitions.
struct Shapes {
    std::string baseName = uniqueName("Shape");
    std::string derivedName = uniqueName("Circle");
    kcos::COSClass* base;
    kcos::COSClass* derived;

    Shapes() {
        // Both get and set access are private. The tests still read and write this property, which
        // shows that property access here bypasses access checks.
        kcos::COSPropInfo::Definition secret = prop("secret", "double");
        secret.getAccess = secret.setAccess = kcos::Access::Private;
        base = kcos::ClassBuilder(baseName).property(prop("area", "double")).property(secret).define();
        // The subclass has a property of the same name as the base's private one.
        derived = kcos::ClassBuilder(derivedName).superclass(baseName).property(prop("secret", "double")).define();
    }
};

// Hands the raw ReferenceImpl returned by createPropertyReference to adoptShared, so a
// td::Reference can hold it through a shared_ptr.
std::shared_ptr<tessel::data::detail::ReferenceImpl> adopt(tessel::data::detail::ReferenceImpl* p) {
    return tessel::data::detail::adoptShared(p);
}

} // namespace

// A qualified identifier picks the property by its defining class. The writes of 7 and 9 land in
// two separate slots, and reading each one back shows the other was not overwritten.
TEST(PropertyAccess, ReadsAndWritesWhateverTheAccessOfTheProperty) {
    Shapes s;
    // Element 0 of a one-object array of the subclass. The later reads name s.derivedName as the
    // class the identifiers are resolved against.
    kcos::COSInterfacePtr circle = omGetArrayElement(instances(s.derived).get(), 0);
    const TesselPropertyIdentifier baseSecret(TesselClassIdentifier(s.baseName), "secret");

    // The trailing false asks that no dynamic property be created. The later tests show that with
    // true and a type name, an unknown property is created instead of skipped.
    EXPECT_EQ(md::setPropertyValue(circle, s.derivedName, baseSecret, scalar(7).get(), "any", false),
              md::PropertyWrite::Stored);
    EXPECT_EQ(
        md::setPropertyValue(circle, s.derivedName, TesselPropertyIdentifier("secret"), scalar(9).get(), "any", false),
        md::PropertyWrite::Stored);
    // The defining class selects the superclass's private property.
    EXPECT_EQ(doubleOf(md::readPropertyValue(circle, s.derivedName, baseSecret)), 7);
    // With no defining class, "secret" resolves to the subclass's own property, which holds the 9.
    EXPECT_EQ(doubleOf(md::readPropertyValue(circle, s.derivedName, TesselPropertyIdentifier("secret"))), 9);
    // A name that no class in the chain defines makes the read throw instead of returning an empty
    // value.
    EXPECT_THROW(md::readPropertyValue(circle, s.derivedName, TesselPropertyIdentifier("radius")),
                 tdt::EInvalidKCOSProperty);
}

// A write to an unknown property and a write to a constant both report Skipped without throwing. A
// value of the wrong type reports RefusalTolerated.
TEST(PropertyAccess, WritesThatCannotHappenSetNothing) {
    const std::string name = uniqueName("Guarded");
    kcos::COSPropInfo::Definition constant = prop("limit");
    constant.constant = true;
    constant.defaultValue = [] { return scalar(1); };
    kcos::COSClass* cls = kcos::ClassBuilder(name).property(prop("value", "double")).property(constant).define();
    kcos::COSInterfacePtr object = omGetArrayElement(instances(cls).get(), 0);

    EXPECT_EQ(md::setPropertyValue(object, name, TesselPropertyIdentifier("absent"), scalar(1).get(), "any", false),
              md::PropertyWrite::Skipped);
    EXPECT_EQ(md::setPropertyValue(object, name, TesselPropertyIdentifier("limit"), scalar(5).get(), "any", false),
              md::PropertyWrite::Skipped);
    EXPECT_EQ(readDouble(object, "limit"), 1);
    EXPECT_EQ(kcos::cosiToObject(object.get())->dynamicProperties().size(), 0u);

    // A value of the wrong type is refused by the class system and tolerated.
    OwnedQxArray text(qxCreateString("abc"));
    // A string written to a double property is refused by the class system. The call swallows the
    // refusal and reports it instead of throwing.
    EXPECT_EQ(md::setPropertyValue(object, name, TesselPropertyIdentifier("value"), text.get(), "any", false),
              md::PropertyWrite::RefusalTolerated);
}

// Each outcome of a tolerant write is told apart from the others, and says
// what the object holds afterwards.
TEST(PropertyAccess, TolerantWritesNameWhatHappened) {
    // The cases run in order against one object, so valueAfter checks what each write left behind
    // for the next case.
    const std::string name = uniqueName("Outcomes");
    kcos::COSPropInfo::Definition dependent = prop("derived", "double");
    // A dependent property with only a getter has no storage to write. Its write is expected to be
    // Skipped, not refused.
    dependent.dependent = true;
    dependent.getter = [](kcos::COSObject&) { return scalar(0); };
    kcos::COSClass* cls = kcos::ClassBuilder(name).property(prop("value", "double")).property(dependent).define();
    kcos::COSInterfacePtr object = omGetArrayElement(instances(cls).get(), 0);
    // Starting from 1 makes the first case's store of 2 visible when "value" is read afterwards.
    setProperty(object, "value", scalar(1));
    OwnedQxArray text(qxCreateString("abc"));

    struct Case {
        const char* property;
        const qxArray* value;
        md::PropertyWrite outcome;
        double valueAfter;
    };
    // Case keeps raw pointers, so the value 2 is held in a named OwnedQxArray for the whole loop.
    // A scalar(2) temporary inside the array initializer would be destroyed at the end of that
    // declaration and leave the pointers dangling.
    const OwnedQxArray two = scalar(2);
    const Case cases[] = {
        {"value", two.get(), md::PropertyWrite::Stored, 2},
        {"value", text.get(), md::PropertyWrite::RefusalTolerated, 2},
        {"absent", two.get(), md::PropertyWrite::Skipped, 2},
        {"derived", two.get(), md::PropertyWrite::Skipped, 2},
    };
    // After the first case stores 2, each later case leaves "value" at 2. This shows that refused
    // and skipped writes change nothing.
    for (const Case& c : cases) {
        // Labels any failed expectation with the case's property name.
        SCOPED_TRACE(c.property);
        EXPECT_EQ(md::setPropertyValue(object, name, TesselPropertyIdentifier(c.property), c.value, "any", false),
                  c.outcome);
        EXPECT_EQ(readDouble(object, "value"), c.valueAfter);
    }
}

// A validator on "p" throws each refusal in turn. Only the thread-pool constraint refusals are
// turned into a classError; the ordinary refusal is reported as RefusalTolerated.
TEST(PropertyAccess, ThreadPoolRefusalsEscalateOthersAreTolerated) {
    using foundation::core::except::Exception;
    using foundation::core::except::MessageID;
    // The refusals as they really come: the library's own DisallowedClass
    // (translated from the class system's constraint; its identifier and its
    // message ID differ), the thread pool's DisallowedBuiltin (identifier
    // given explicitly), and an ordinary refusal by the class system.
    struct Case {
        const char* name;
        std::function<void()> refuse;
        bool escalates;
    };
    const Case cases[] = {
        {"DisallowedClass",
         [] {
             // The inner lambda throws the class system's constraint error, and guardNonConcurrent
             // converts whatever leaves it.
             md::errors::guardNonConcurrent("pool.Worker", [] {
                 throw Exception<TESSEL::ktasks::constraints::NonConcurrentLibrary>(
                     MessageID("TESSEL:ktasks:constraints", "NonConcurrentLibrary", {std::string("pool.Worker")}));
             });
         },
         true},
        {"DisallowedBuiltin",
         [] {
             // The second argument gives an error identifier that differs from the message ID's
             // own.
             throw foundation::core::except::UserException(MessageID("TESSEL:ktasks:constraints", "DisallowedBuiltin"),
                                                           "parallel:threadpool:DisallowedBuiltin");
         },
         true},
        {"noAccess", [] { throw foundation::core::except::UserException(MessageID("TESSEL:kcos", "noAccess")); },
         false},
    };
    // Each case defines a new class with a new name, so every validator belongs to a class of its
    // own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = uniqueName("Refusing");
        kcos::COSPropInfo::Definition guarded = prop("p");
        // The validator runs on every write to "p" and calls this case's refusal.
        guarded.validator = [&c](kcos::COSObject&, const qxArray*) { c.refuse(); };
        kcos::COSClass* cls = kcos::ClassBuilder(name).property(guarded).define();
        kcos::COSInterfacePtr object = omGetArrayElement(instances(cls).get(), 0);
        // The same single write for every case, so the cases differ only in what the validator
        // throws.
        const auto write = [&] {
            return md::setPropertyValue(object, name, TesselPropertyIdentifier("p"), scalar(1).get(), "any", false);
        };
        if (c.escalates) {
            try {
                write();
                // Reached only if the write returned normally. FAIL ends the test at that point.
                FAIL() << "expected the class error";
            } catch (const Exception<TESSEL::tessel_data_array::classError>& e) {
                // The escalated error carries the library's classError identifier, not the
                // identifier of the refusal that caused it.
                EXPECT_EQ(e.getErrorID(), "TESSEL:tessel_data_array:classError");
                // ASSERT stops the test before arguments()[0] is read from an argument list of the
                // wrong size. The first argument must name the class being written.
                ASSERT_EQ(e.getMessageID().arguments().size(), 2u);
                EXPECT_EQ(std::get<std::string>(e.getMessageID().arguments()[0]), name);
            }
        } else {
            // The ordinary class-system refusal is not escalated.
            EXPECT_EQ(write(), md::PropertyWrite::RefusalTolerated);
        }
    }
}

// A pending interrupt request ends the next write with an interruption error. For a class with the
// CustomElementSerialization mixin, a refused value also records a load warning.
TEST(PropertyAccess, InterruptionsAndMixinWarnings) {
    const std::string name = uniqueName("Mixed");
    kcos::COSPropInfo::Definition checked = prop("v", "double");
    kcos::COSClass* cls =
        kcos::ClassBuilder(name).superclass("tessel.mixin.CustomElementSerialization").property(checked).define();
    kcos::COSInterfacePtr object = omGetArrayElement(instances(cls).get(), 0);

    // The second write below expects a normal return, so the pending request is used up by the
    // first write.
    Orrery::System::requestInterrupt();
    EXPECT_THROW(md::setPropertyValue(object, name, TesselPropertyIdentifier("v"), scalar(1).get(), "any", false),
                 foundation::core::except::Exception<TESSEL::loadsave::interruption>);

    // Clearing the recorded warnings first means the count below covers only this one write.
    qx::clearRecordedWarnings();
    OwnedQxArray text(qxCreateString("not a number"));
    EXPECT_EQ(md::setPropertyValue(object, name, TesselPropertyIdentifier("v"), text.get(), "any", false),
              md::PropertyWrite::RefusalTolerated);
    const auto warnings = qx::recordedWarnings();
    // ASSERT so that warnings[0] is never read from an empty list.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].id(), "TESSEL:load:classError");
}

// With the create flag true and a type name, writing an unknown name creates a dynamic property. A
// second write updates that same property, so the count stays at 1.
TEST(PropertyAccess, DynamicPropertiesAreCreatedOnWrite) {
    const std::string name = uniqueName("Open");
    kcos::COSClass* cls = kcos::ClassBuilder(name).define();
    kcos::COSInterfacePtr object = omGetArrayElement(instances(cls).get(), 0);
    EXPECT_EQ(md::setPropertyValue(object, name, TesselPropertyIdentifier("extra"), scalar(3).get(), "double", true),
              md::PropertyWrite::Stored);
    EXPECT_EQ(doubleOf(md::readPropertyValue(object, name, TesselPropertyIdentifier("extra"))), 3);
    EXPECT_EQ(md::setPropertyValue(object, name, TesselPropertyIdentifier("extra"), scalar(4).get(), "double", true),
              md::PropertyWrite::Stored);
    EXPECT_EQ(kcos::cosiToObject(object.get())->dynamicProperties().size(), 1u);
    EXPECT_EQ(doubleOf(md::readPropertyValue(object, name, TesselPropertyIdentifier("extra"))), 4);
}

// Reading through the reference follows the object's current value. getReadOnly returns a
// snapshot: it reads 1 before and after the object changes to 2, so the snapshot is taken once and
// kept.
TEST(PropertyReference, WritableReadsFollowTheObjectTheSnapshotStays) {
    Shapes s;
    // Two objects, so the reference is tied to a non-zero element index.
    OwnedQxArray circles = instances(s.derived, 2);
    auto reference = adopt(md::createPropertyReference(circles.get(), 1, TesselPropertyIdentifier("area")));
    td::Reference<td::Array> ref(reference);
    kcos::COSInterfacePtr circle = omGetArrayElement(circles.get(), 1);

    setProperty(circle, "area", scalar(1));
    EXPECT_EQ(doubleOf(ref), 1);
    EXPECT_EQ(doubleOf(ref.getReadOnly()), 1);
    setProperty(circle, "area", scalar(2));
    EXPECT_EQ(doubleOf(ref), 2);
    EXPECT_EQ(doubleOf(ref.getReadOnly()), 1);

    // Writing goes to the object; a native-backed value passes its array as
    // is (a scalar would be copied, so the array is larger).
    td::TypedArray<double> five = td::ArrayFactory().createScalar(5.0);
    // Assigning to the reference writes through to the object's "area".
    ref = five;
    EXPECT_EQ(readDouble(circle, "area"), 5);
    // A 1-by-3 array cannot be mistaken for a scalar copy. Its address is taken before the move so
    // it can be compared with what the object ends up storing.
    OwnedQxArray native(qxCreateDoubleMatrix(1, 3));
    const qxArray* nativeAddress = native.get();
    ref = td::tessel::ArrayFactory().createArrayFromQxArray(std::move(native));
    auto* obj = kcos::cosiToObject(circle.get());
    // The object's stored value is the very array that was assigned, so the value was passed on
    // and not copied.
    EXPECT_EQ(obj->storedValue(kcos::cosiToProp(obj->findProperty(makeInterned("area")))), nativeAddress);
}

// A property reference has no container array, so every container- and element-based operation
// throws UnSuppportedOperationException. Bad element indexes fail when the reference is created.
TEST(PropertyReference, HasNoContainerAndRejectsBadElements) {
    Shapes s;
    OwnedQxArray circles = instances(s.derived);
    auto reference = adopt(md::createPropertyReference(circles.get(), 0, TesselPropertyIdentifier("area")));
    EXPECT_THROW(reference->getContainerArrayImpl(), td::UnSuppportedOperationException);
    EXPECT_THROW(reference->assignThroughContainer(nullptr, 0, ""), td::UnSuppportedOperationException);
    EXPECT_THROW(reference->assignElement(nullptr), td::UnSuppportedOperationException);
    EXPECT_THROW(reference->assignString(u"x"), td::UnSuppportedOperationException);

    try {
        md::createPropertyReference(circles.get(), 1, TesselPropertyIdentifier("area"));
        FAIL();
    } catch (const std::runtime_error& e) {
        // Index 1 of a one-object array is rejected with this exact message.
        EXPECT_STREQ(e.what(), "ValueObject index is invalid");
    }
    // A 1-by-1 matrix made directly from the class name, not through instances. Element 0 of it is
    // still refused with runtime_error.
    OwnedQxArray empty(omCreateKCOSMatrix(1, 1, s.derived->getInternedName()));
    EXPECT_THROW(md::createPropertyReference(empty.get(), 0, TesselPropertyIdentifier("area")), std::runtime_error);
}

// The provider starts out sharing the array it was given. prepareForWriting replaces it with a
// private copy, so a write through the provider leaves the original value[0] at 1.
TEST(PropertyReference, SharedSnapshotIsCopiedBeforeTheFirstWrite) {
    td::TypedArray<double> value = td::ArrayFactory().createArray<double>({1, 2}, {1, 2});
    tessel::data::impl::ReferenceImplArrayProvider<0> snapshot(value);
    tessel::data::impl::ArrayImpl* before = snapshot.getContainerArrayImpl();
    snapshot.prepareForWriting();
    EXPECT_NE(snapshot.getContainerArrayImpl(), before);
    // The cast to PodArrayImpl and then to double* depends on value having been created as a
    // double array.
    static_cast<double*>(
        static_cast<tessel::data::impl::PodArrayImpl*>(snapshot.getContainerArrayImpl())->writableData())[0] = 9;
    EXPECT_EQ(value[0], 1);
    // Once private, it stays where it is.
    tessel::data::impl::ArrayImpl* privateCopy = snapshot.getContainerArrayImpl();
    // A second prepareForWriting keeps the copy already made. Copying again would discard earlier
    // writes.
    snapshot.prepareForWriting();
    EXPECT_EQ(snapshot.getContainerArrayImpl(), privateCopy);
}

// Subscripts are combined column-major. For {3,4} with subscripts {1,2}, the index is 1 + 2*3 = 7,
// and for {2,2,2} with {1,1,1} it is 1 + 1*2 + 1*4 = 7. A shape with one non-unit dimension
// accepts a single subscript. A 3-by-4 array given one subscript throws NotEnoughIndices. A
// subscript equal to its dimension, as in 3 for a dimension of 3, is out of range, and so is the
// extra trailing 0 given to {2,2}.
TEST(ReferenceLinearIndex, SubscriptRules) {
    struct Case {
        td::ArrayDimensions dims;
        std::vector<std::size_t> subscripts;
        std::size_t expected; // SIZE_MAX: not enough indices; SIZE_MAX-1: out of range
    };
    const std::size_t notEnough = SIZE_MAX, outOfRange = SIZE_MAX - 1;
    const Case cases[] = {
        {{1, 5}, {3}, 3},
        {{5, 1}, {3}, 3},
        {{3, 4}, {2}, notEnough},
        {{3, 4}, {1, 2}, 7},
        {{3, 4}, {3, 0}, outOfRange},
        {{2, 2, 2}, {1, 1, 1}, 7},
        {{2, 2}, {1, 1, 0}, outOfRange},
    };
    for (const Case& c : cases) {
        // Each case uses a new provider so subscripts from earlier cases do not accumulate.
        tessel::data::impl::ReferenceImplArrayProvider<0> ref(td::ArrayFactory().createArray<double>(c.dims));
        for (std::size_t s : c.subscripts) ref.addIndex(s);
        if (c.expected == notEnough)
            EXPECT_THROW(ref.getLinearIndex(), td::NotEnoughIndicesProvidedException);
        else if (c.expected == outOfRange)
            EXPECT_THROW(ref.getLinearIndex(), td::EArrayIndexOutOfRange);
        else
            EXPECT_EQ(ref.getLinearIndex(), c.expected);
    }
}

// The list yields the element's properties in this order: base-class properties first, the private
// one included, then the subclass's own. Each is named with its defining class. Values are read
// from the object when they are used, not when the iterator is dereferenced.
TEST(PropertyList, WalksTheListedPropertiesOfAnElement) {
    Shapes s;
    OwnedQxArray circles = instances(s.derived, 3);
    kcos::COSInterfacePtr third = omGetArrayElement(circles.get(), 2);
    setProperty(third, "area", scalar(12));

    auto list = md::createPropertyList();
    td::PropertyIterator it(list->begin(circles.get(), 2)), end(list->end(circles.get(), 2));
    // Two separately created begin iterators compare equal, so equality depends on position, not
    // on the object's identity.
    EXPECT_TRUE(td::PropertyIterator(list->begin(circles.get(), 2)) == it);
    EXPECT_TRUE(td::PropertyIterator(it) == it);
    std::vector<std::string> seen;
    for (; !(it == end); ++it) {
        td::Property p = *it;
        seen.push_back(p.getIdentifier().toString());
        // Every listed property reports an empty data type name.
        EXPECT_EQ(p.getDataTypeName(), "");
        if (p.getIdentifier().getPropertyName() == "area") {
            EXPECT_EQ(doubleOf(p.castToArray()), 12);
        }
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{s.baseName + ".area", s.baseName + ".secret", s.derivedName + ".secret"}));

    // A property read afresh and written through its reference.
    td::Property area = *td::PropertyIterator(list->begin(circles.get(), 2));
    setProperty(third, "area", scalar(13));
    // Set to 13 after the Property was taken, yet it reads 13, which shows the value is read
    // afresh.
    EXPECT_EQ(doubleOf(area.castToArray()), 13);
    area.createReference() = td::Array(td::ArrayFactory().createScalar(14.0));
    EXPECT_EQ(readDouble(third, "area"), 14);
}

// Element indexes past the end are refused by begin and by end. After the list has served the
// subclass, an element of the base class is refused with TypeMismatch.
TEST(PropertyList, RefusesIndexesAndClassesItCannotServe) {
    Shapes s;
    OwnedQxArray circles = instances(s.derived, 2);
    OwnedQxArray shapes = instances(s.base, 1);
    auto list = md::createPropertyList();
    EXPECT_THROW(list->begin(circles.get(), 2), td::EArrayIndexOutOfRange);
    EXPECT_THROW(list->end(circles.get(), 7), td::EArrayIndexOutOfRange);
    // begin returns a new iterator that the caller owns. It is deleted here because only the
    // successful call matters.
    delete list->begin(circles.get(), 0);
    EXPECT_THROW(list->begin(shapes.get(), 0), td::TypeMismatchException);

    // A class without listed properties: begin equals end.
    const std::string bare = uniqueName("Bare");
    // A class with no properties and a new list, so nothing carries over from the list used above.
    OwnedQxArray empties = instances(kcos::ClassBuilder(bare).define(), 1);
    auto emptyList = md::createPropertyList();
    EXPECT_TRUE(td::PropertyIterator(emptyList->begin(empties.get(), 0)) ==
                td::PropertyIterator(emptyList->end(empties.get(), 0)));
}

namespace {

// A server factory whose conversion of a property value visits the same
// object again, the way a property holding objects nests saves.
class NestingFactory : public td::tessel::ServerArrayFactory {
public:
    // Only the fifth flag comes from the caller; the other flags passed to ServerArrayFactory are
    // fixed.
    NestingFactory(bool tolerant, std::function<td::Array()> nest)
        : ServerArrayFactory(true, false, true, true, tolerant, true, true), m_nest(std::move(nest)) {}
    td::Array createArrayFromQxArray(const qxArray* native, td::tessel::detail::ObjectIDSet& pass,
                                     td::SerializationContext& context) override {
        // Records the deepest save nesting seen at any conversion, so a caller can compare it with
        // the number of levels it asked for.
        maxDepth = std::max(maxDepth, md::saveRecursionDepth());
        // When a nest function is given, it replaces the base class's conversion.
        if (m_nest) return m_nest();
        return ServerArrayFactory::createArrayFromQxArray(native, pass, context);
    }
    // Read by the test after the visitor has finished.
    std::uint32_t maxDepth = 0;

private:
    std::function<td::Array()> m_nest;
};

} // namespace

// A tolerant factory stores a failed property read as a null value and goes on. A strict factory
// lets the read's error escape, and the save depth is back at 0 afterwards.
TEST(CreateClientPropVisitor, CopiesListedPropertiesAndToleratesFailedReads) {
    const std::string name = uniqueName("Saved");
    kcos::COSPropInfo::Definition broken = prop("broken");
    broken.dependent = false;
    // Every read of "broken" throws, which stands for a getter that fails during a save.
    broken.getter = [](kcos::COSObject&) -> OwnedQxArray { throw std::runtime_error("cannot read"); };
    kcos::COSClass* cls = kcos::ClassBuilder(name).property(prop("w", "double")).property(broken).define();
    kcos::COSInterfacePtr object = omGetArrayElement(instances(cls).get(), 0);
    setProperty(object, "w", scalar(2.5));

    td::ArrayFactory arrays;
    // The class info lists no properties. After the visit, the value object holds both, so the
    // visitor adds the properties it copies.
    td::ValueObject saved = arrays.createValueObject(arrays.createClassInfo(TesselClassIdentifier(name)));
    auto tolerant = serverFactory(true);
    td::tessel::detail::ObjectIDSet pass;
    td::SerializationContext context;
    // The visitor keeps pointers to saved and the factory, and references to pass and context, so
    // all four must outlive accept.
    md::tessel_array_helpers::CreateClientPropVisitor visitor(&saved, object, &tolerant, pass, context);
    // accept drives the visitor over each property of cls.
    cls->accept(visitor);
    EXPECT_EQ(saved.numOfProperties(), 2u);
    EXPECT_EQ(doubleOf(saved.getProperty(TesselPropertyIdentifier(TesselClassIdentifier(name), "w"))), 2.5);
    // The failed read is stored from a null value.
    bool storedNull = false;
    for (auto it = saved.begin(), end = saved.end(); !(it == end); ++it) {
        td::Property p = *it;
        // castToArray of the failed read is an empty array, which converts to false.
        if (p.getIdentifier().getPropertyName() == "broken") storedNull = !p.castToArray();
    }
    EXPECT_TRUE(storedNull);

    auto strict = serverFactory(false);
    td::ValueObject again = arrays.createValueObject(arrays.createClassInfo(TesselClassIdentifier(name)));
    // The same pass and context are reused, so the strict run starts from the state left by the
    // tolerant one.
    md::tessel_array_helpers::CreateClientPropVisitor strictVisitor(&again, object, &strict, pass, context);
    EXPECT_THROW(cls->accept(strictVisitor), std::runtime_error);
    // The depth counter is restored while the strict visitor's error unwinds.
    EXPECT_EQ(md::saveRecursionDepth(), 0u);
}

// Nested saves are allowed up to SAVE_RECURSION_LIMIT levels, and one more level throws. Neither
// the limit error nor a failed conversion leaves the depth counter raised.
TEST(CreateClientPropVisitor, NestingStopsAfterTheLimitAndTheCounterRecovers) {
    const std::string name = uniqueName("Nested");
    kcos::COSClass* cls = kcos::ClassBuilder(name).property(prop("child", "double")).define();
    kcos::COSInterfacePtr object = omGetArrayElement(instances(cls).get(), 0);
    td::ArrayFactory arrays;
    td::tessel::detail::ObjectIDSet pass;
    td::SerializationContext context;

    // Saves `levels` nested objects: each conversion saves one more level.
    const auto save = [&](std::uint32_t levels) {
        // Counts the levels still to open. The outer accept is one of them.
        std::uint32_t remaining = levels;
        std::function<td::Array()> nest;
        // The factory forwards to nest through a reference, because nest has to mention the
        // factory and can only be filled in after the factory exists.
        NestingFactory factory(true, [&]() -> td::Array { return nest(); });
        nest = [&]() -> td::Array {
            // Pre-decrement, so save(L) runs L accepts in all. For example, save(3) runs the outer
            // accept plus inner accepts at remaining 2 and 1, and stops when remaining reaches 0.
            if (--remaining > 0) {
                td::ValueObject inner = arrays.createValueObject(arrays.createClassInfo(TesselClassIdentifier(name)));
                md::tessel_array_helpers::CreateClientPropVisitor visitor(&inner, object, &factory, pass, context);
                cls->accept(visitor);
            }
            // Every level converts "child" to the same scalar 1.0.
            return arrays.createScalar(1.0);
        };
        td::ValueObject outer = arrays.createValueObject(arrays.createClassInfo(TesselClassIdentifier(name)));
        md::tessel_array_helpers::CreateClientPropVisitor visitor(&outer, object, &factory, pass, context);
        cls->accept(visitor);
        return factory.maxDepth;
    };

    // The deepest depth seen equals the number of nested accepts, so the depth counts each active
    // visit starting from 1.
    EXPECT_EQ(save(md::SAVE_RECURSION_LIMIT), md::SAVE_RECURSION_LIMIT);
    EXPECT_EQ(md::saveRecursionDepth(), 0u);
    try {
        save(md::SAVE_RECURSION_LIMIT + 1);
        FAIL() << "one level past the limit must fail";
    } catch (const tdt::EInfiniteRecursionInSerializationOfClass& e) {
        // The error message names the class whose save went too deep.
        EXPECT_EQ(std::string(e.what()), "Recursion limit exceeded when serializing instance of class '" + name +
                                             "'. This is because the class definition contains an error.");
    }
    EXPECT_EQ(md::saveRecursionDepth(), 0u);

    // A conversion that fails midway leaves the counter where it was.
    NestingFactory failing(true, []() -> td::Array { throw std::runtime_error("conversion failed"); });
    td::ValueObject outer = arrays.createValueObject(arrays.createClassInfo(TesselClassIdentifier(name)));
    md::tessel_array_helpers::CreateClientPropVisitor visitor(&outer, object, &failing, pass, context);
    for (int i = 0; i < 3; ++i) EXPECT_THROW(cls->accept(visitor), std::runtime_error);
    EXPECT_EQ(md::saveRecursionDepth(), 0u);
    EXPECT_EQ(save(md::SAVE_RECURSION_LIMIT), md::SAVE_RECURSION_LIMIT);
}

// ---- what a property reference does when nothing can be read or written ----

namespace {

// A class whose "nothing" property holds no value at all, beside a typed
// and an untyped one.
struct Holder {
    // Holder keeps the array of elements as a member, so the object it reads from stays in that
    // array for the Holder's lifetime.
    std::string name = uniqueName("Holder");
    kcos::COSClass* cls;
    OwnedQxArray elements;
    kcos::COSInterfacePtr object;

    Holder() {
        kcos::COSPropInfo::Definition nothing = prop("nothing");
        // The default produces an empty OwnedQxArray, so "nothing" starts out with no value at
        // all.
        nothing.defaultValue = [] { return OwnedQxArray(); };
        cls = kcos::ClassBuilder(name).property(prop("size", "double")).property(nothing).define();
        elements = instances(cls);
        object = omGetArrayElement(elements.get(), 0);
        setProperty(object, "size", scalar(4));
    }
};

} // namespace

// Whether reached by index, through a value object, or through a listed property, a reference to a
// property without a value reports type UNKNOWN and converts to an empty Array. A property with a
// value reports its own type.
TEST(PropertyReference, APropertyWithoutValueAnswersItsTypeOnEveryPath) {
    Holder h;
    td::ValueObject view(md::createValueObjectFromQxArrayElement(h.elements.get(), 0));
    // Finds "nothing" in the list and throws if it is not listed, so the test cannot go on with a
    // default-constructed Property.
    td::Property listed = [&] {
        auto list = md::createPropertyList();
        for (td::PropertyIterator it(list->begin(h.elements.get(), 0)), end(list->end(h.elements.get(), 0));
             !(it == end); ++it)
            if ((*it).getIdentifier().getPropertyName() == "nothing") return td::Property(*it);
        // Reached only if the loop finished without finding the property.
        throw std::logic_error("no property \"nothing\" listed");
    }();
    const std::vector<std::pair<const char*, td::Reference<td::Array>>> references = {
        {"slot 20", td::Reference<td::Array>(
                        adopt(md::createPropertyReference(h.elements.get(), 0, TesselPropertyIdentifier("nothing"))))},
        {"value object", view.getPropertyReference(TesselPropertyIdentifier("nothing"))},
        {"property", listed.createReference()},
    };
    // SCOPED_TRACE names the path whose reference failed.
    for (const auto& [path, reference] : references) {
        SCOPED_TRACE(path);
        EXPECT_EQ(reference.getType(), td::ArrayType::UNKNOWN);
        EXPECT_FALSE(td::Array(reference));
    }
    EXPECT_EQ(td::Reference<td::Array>(
                  adopt(md::createPropertyReference(h.elements.get(), 0, TesselPropertyIdentifier("size"))))
                  .getType(),
              td::ArrayType::DOUBLE);
}

// A write through a reference that cannot happen raises an error, where setPropertyValue would
// report Skipped. The stored value stays as it was.
TEST(PropertyReference, WritesThatDoNotHappenRaiseAndStoreNothing) {
    using foundation::core::except::Exception;
    using foundation::core::except::IUserException;
    Holder h;
    // Creates a new reference for each write, so no state carries over between the cases.
    const auto reference = [&](const char* property) {
        return td::Reference<td::Array>(
            adopt(md::createPropertyReference(h.elements.get(), 0, TesselPropertyIdentifier(property))));
    };

    // An array without a value.
    try {
        // An Array with no value is refused before anything is stored. The error's arguments are
        // the property name and then the class name.
        reference("size") = td::Array();
        FAIL() << "an empty write was reported as done";
    } catch (const Exception<TESSEL::tessel_data_array::emptyPropertyValue>& e) {
        EXPECT_EQ(e.getMessageID().arguments(),
                  (std::vector<foundation::core::except::MessageArgument>{std::string("size"), h.name}));
    }
    EXPECT_EQ(readDouble(h.object, "size"), 4);

    // A property the class does not have.
    try {
        // A name the class does not define raises noSuchProperty. It is not created as a dynamic
        // property.
        reference("weight") = td::Array(td::ArrayFactory().createScalar(1.0));
        FAIL() << "a write to a missing property was reported as done";
    } catch (const Exception<TESSEL::loadsave::noSuchProperty>& e) {
        EXPECT_EQ(e.getMessageID().arguments(),
                  (std::vector<foundation::core::except::MessageArgument>{std::string("weight"), h.name}));
    }

    // A value the class refuses: the class system's own error.
    try {
        // The class system's own incompatibleType error reaches the caller unchanged.
        reference("size") = td::tessel::ArrayFactory().createArrayFromQxArray(OwnedQxArray(qxCreateString("big")));
        FAIL() << "a refused value was reported as written";
    } catch (const IUserException& e) {
        EXPECT_EQ(e.getErrorID(), "TESSEL:kcos:incompatibleType");
    }
    // After all three refused writes, "size" still holds the 4 that Holder set.
    EXPECT_EQ(readDouble(h.object, "size"), 4);
    // The object still reads and converts as a whole.
    EXPECT_EQ(doubleOf(td::ValueObject(md::createValueObjectFromQxArrayElement(h.elements.get(), 0))["size"]), 4);
}

// An identifier whose defining class is neither the object's class nor one of its superclasses is
// refused, for reads and for writes. The error names the property, that class and the object's
// class, in that order.
TEST(PropertyAccess, AClassTheObjectDoesNotDeriveFromIsNamedInTheError) {
    using foundation::core::except::Exception;
    Shapes s;
    const std::string stranger = uniqueName("Stranger");
    // Only the class's name is used; it has no objects.
    kcos::ClassBuilder(stranger).property(prop("area", "double")).define();
    kcos::COSInterfacePtr circle = omGetArrayElement(instances(s.derived).get(), 0);
    const TesselPropertyIdentifier foreign(TesselClassIdentifier(stranger), "area");
    const auto expectNamesBoth = [&](const std::function<void()>& call) {
        try {
            call();
            FAIL() << "a property of an unrelated class was used";
        } catch (const Exception<TESSEL::tessel_data_array::unrelatedDefiningClass>& e) {
            EXPECT_EQ(e.getMessageID().arguments(), (std::vector<foundation::core::except::MessageArgument>{
                                                        std::string("area"), stranger, s.derivedName}));
        }
    };
    expectNamesBoth([&] { md::readPropertyValue(circle, s.derivedName, foreign); });
    expectNamesBoth([&] { md::setPropertyValue(circle, s.derivedName, foreign, scalar(3).get(), "any", false); });
    // A superclass is not unrelated.
    EXPECT_NO_THROW(md::readPropertyValue(circle, s.derivedName,
                                          TesselPropertyIdentifier(TesselClassIdentifier(s.baseName), "area")));
}

// Each read's td::Array is destroyed when its loop iteration ends. An equal share count afterwards
// shows that the reads leave no extra share of the stored value behind.
TEST(PropertyAccess, ReadsLeaveTheStoredValueSharedAsBefore) {
    Shapes s;
    kcos::COSInterfacePtr circle = omGetArrayElement(instances(s.derived).get(), 0);
    setProperty(circle, "area", scalar(2));
    auto* obj = kcos::cosiToObject(circle.get());
    // The object's own stored array, taken before any read so its share count is measured first.
    const qxArray* stored = obj->storedValue(kcos::cosiToProp(obj->findProperty(makeInterned("area"))));
    const std::int64_t baseline = qxGetShareCount(stored);
    for (int i = 0; i < 3; ++i) {
        td::Array value = md::readPropertyValue(circle, s.derivedName, TesselPropertyIdentifier("area"));
        EXPECT_EQ(doubleOf(value), 2);
    }
    EXPECT_EQ(qxGetShareCount(stored), baseline);
}

// When filling a list from a class fails, the list stays usable: the next class fills it from
// scratch and lists all three of its properties.
TEST(PropertyList, AFailedFillLeavesTheListEmptyAndUsable) {
    const std::string broken = uniqueName("Eventful");
    // The event comes after the property: the fill fails part-way.
    OwnedQxArray eventful =
        instances(kcos::ClassBuilder(broken).property(prop("p", "double")).event("changed").define());
    Shapes s;
    OwnedQxArray circles = instances(s.derived);
    auto list = md::createPropertyList();
    // The event after "p" makes the fill throw EInvalidKCOSPropInfo.
    EXPECT_THROW(list->begin(eventful.get(), 0), td::tessel::EInvalidKCOSPropInfo);
    // Nothing of the failed fill is left: the next class fills afresh.
    td::PropertyIterator it(list->begin(circles.get(), 0)), end(list->end(circles.get(), 0));
    std::size_t count = 0;
    for (; !(it == end); ++it) ++count;
    EXPECT_EQ(count, 3u);
}

// A list that has served a class refuses a later class defined under the same name after the first
// was undefined. The error reports that the class was not found.
TEST(PropertyList, AListOutlivesItsClassAndRefusesTheClassDefinedAnew) {
    kcostest::Classes classes;
    const std::string name = uniqueName("Fleeting");
    const auto define = [&] { return classes.define(kcos::ClassBuilder(name).property(prop("v", "double"))); };
    auto list = md::createPropertyList();
    {
        // The block ends the first objects' lifetime before the class is undefined.
        OwnedQxArray first = instances(define());
        delete list->begin(first.get(), 0);
    }
    // The only objects of the class are gone, and so is its name.
    kcos::undefineClass(name);
    OwnedQxArray second = instances(define());
    try {
        delete list->begin(second.get(), 0);
        FAIL() << "a list of a forgotten class served its successor";
    } catch (const td::tessel::EInvalidKCOSClassName& e) {
        EXPECT_EQ(std::string(e.what()), "Class " + name + " not found.");
    }
}

// When the value object's class info already lists both properties, the visitor assigns into those
// entries. The count stays at 2 instead of growing to 4.
TEST(CreateClientPropVisitor, AssignsIntoPropertiesTheValueObjectAlreadyLists) {
    const std::string name = uniqueName("Listed");
    kcos::COSClass* cls = kcos::ClassBuilder(name).property(prop("w", "double")).property(prop("h", "double")).define();
    kcos::COSInterfacePtr object = omGetArrayElement(instances(cls).get(), 0);
    setProperty(object, "w", scalar(2));
    setProperty(object, "h", scalar(3));

    // The normal save: the value object's class info already lists both.
    td::ArrayFactory arrays;
    const TesselPropertyIdentifier w(TesselClassIdentifier(name), "w"), h(TesselClassIdentifier(name), "h");
    td::ValueObject saved = arrays.createValueObject(arrays.createClassInfo(TesselClassIdentifier(name), {w, h}));
    ASSERT_TRUE(saved.hasProperty(w));
    auto factory = serverFactory(false);
    td::tessel::detail::ObjectIDSet pass;
    td::SerializationContext context;
    md::tessel_array_helpers::CreateClientPropVisitor visitor(&saved, object, &factory, pass, context);
    cls->accept(visitor);
    EXPECT_EQ(saved.numOfProperties(), 2u);
    EXPECT_EQ(doubleOf(saved.getProperty(w)), 2);
    EXPECT_EQ(doubleOf(saved.getProperty(h)), 3);
}

// Comparing with an iterator of another type is false from either side. Iterators of the list's
// own type still compare by position.
TEST(PropertyList, IteratorsOfAnotherImplementationAreNeverEqual) {
    // An iterator of another type, much smaller than the list's own: a type
    // check that were a blind cast would read past it.
    struct Foreign final : tessel::data::impl::PropertyIteratorImpl {
        tessel::data::impl::PropertyIteratorImpl* clone() const override { return new Foreign; }
        td::Property dereference() const override { throw std::logic_error("not dereferenced"); }
        // True only for the same object, so foreign == begin is false from Foreign's side too.
        bool equal(const tessel::data::impl::PropertyIteratorImpl* other) const override { return other == this; }
        void increment() override {}
    };
    Shapes s;
    OwnedQxArray circles = instances(s.derived);
    auto list = md::createPropertyList();
    td::PropertyIterator begin(list->begin(circles.get(), 0)), end(list->end(circles.get(), 0));
    // PropertyIterator takes the raw new Foreign, just as it takes the pointers returned by begin
    // and end.
    const td::PropertyIterator foreign(new Foreign);
    EXPECT_FALSE(begin == foreign);
    EXPECT_FALSE(end == foreign);
    EXPECT_FALSE(foreign == begin);
    EXPECT_TRUE(begin == td::PropertyIterator(list->begin(circles.get(), 0)));
}

// ---- values read through a view, changed, and written back ----------------

namespace {

// An object whose properties hold an object array of a value class (element
// "v" 1 and 2), a cell holding such an array, an enumeration and strings.
struct Box {
    // The members are initialized in declaration order: the three names, then the classes, then
    // boxes from box, then object from boxes. Reordering them would use members before they are
    // set.
    std::string partName = uniqueName("Part");
    std::string hueName = uniqueName("Hue");
    std::string boxName = uniqueName("Box");
    kcos::COSClass* part = kcos::ClassBuilder(partName).property(prop("v", "double")).define();
    kcos::COSClass* hue = kcos::ClassBuilder(hueName).enumeration({"red", "green"}).define();
    kcos::COSClass* box = kcos::ClassBuilder(boxName)
                              .property(prop("parts"))
                              .property(prop("cell"))
                              .property(prop("hue"))
                              .property(prop("names"))
                              .define();
    OwnedQxArray boxes = instances(box);
    kcos::COSInterfacePtr object = omGetArrayElement(boxes.get(), 0);

    Box() {
        // Holds two value objects whose "v" is 1 and 2.
        setProperty(object, "parts", parts({1, 2}));
        // A 1-by-1 cell. release passes ownership of the one-element parts array to the cell.
        OwnedQxArray cell(qxCreateCellArray(2, std::vector<std::size_t>{1, 1}.data()));
        qxSetCell(cell.get(), 0, parts({1}).release());
        setProperty(object, "cell", std::move(cell));
        // A 1-by-1 enumeration array holding the member "red".
        OwnedQxArray shade(omCreateKCOSMatrix(1, 1, hue->getInternedName()));
        omSetEnumerationElement(shade.get(), 0, makeInterned("red"));
        setProperty(object, "hue", std::move(shade));
        // A 1-by-2 string array, converted to a native array through the registered service.
        td::StringArray names = td::ArrayFactory().createStringArray({1, 2});
        names.mutableElement(0) = td::TesselString(u"first");
        names.mutableElement(1) = td::TesselString(u"second");
        setProperty(object, "names", registeredService().createQxArrayFromStringArray(names, {1, 2}));
    }

    // One object of the part class per value, each with its "v" set.
    OwnedQxArray parts(std::vector<double> values) const {
        OwnedQxArray a = instances(part, values.size());
        for (std::size_t i = 0; i < values.size(); ++i) setProperty(omGetArrayElement(a.get(), i), "v", scalar(values[i]));
        return a;
    }
    // Returns the object's own stored array, not a copy, so reads through it see what the object
    // holds right now.
    const qxArray* stored(const char* name) const {
        auto* obj = kcos::cosiToObject(object.get());
        return obj->storedValue(kcos::cosiToProp(obj->findProperty(makeInterned(name))));
    }
    double partValue(const qxArray* parts, std::size_t index) const {
        return readDouble(omGetArrayElement(parts, index), "v");
    }
    // Each call builds a new value object over element 0 of boxes.
    td::ValueObject view() const { return td::ValueObject(md::createValueObjectFromQxArrayElement(boxes.get(), 0)); }
};

} // namespace

// A value object inside an array read from a property is changed in place;
// the array reads the edit, converts to it, and writing it back stores it,
// whether the value objects are the property's elements or sit in a cell.
TEST(PropertyReference, AnEditInsideAnElementSurvivesWritingTheArrayBack) {
    // view is const, but writing through getPropertyReference still reaches the object. Only part
    // 0 is changed, so part 1 reading 2 shows that the rest of the array is written back
    // unchanged.
    Box b;
    const td::ValueObject view = b.view();
    auto factory = serverFactory(false);
    const td::Array ninetyNine = td::ArrayFactory().createScalar(99.0);

    const td::ValueObjectArray parts(view["parts"]);
    parts[0].getPropertyReference(TesselPropertyIdentifier("v")) = ninetyNine;
    EXPECT_EQ(doubleOf(parts[0]["v"]), 99);
    // Converting the edited array, before anything is written back, already yields 99.
    OwnedQxArray converted = factory.createQxArray(parts);
    EXPECT_EQ(b.partValue(converted.get(), 0), 99) << "the array converts to what it reads";
    view.getPropertyReference(TesselPropertyIdentifier("parts")) = parts;
    EXPECT_EQ(b.partValue(b.stored("parts"), 0), 99);
    EXPECT_EQ(b.partValue(b.stored("parts"), 1), 2);

    const td::CellArray cell(view["cell"]);
    const td::ValueObjectArray inner(cell[0]);
    inner[0].getPropertyReference(TesselPropertyIdentifier("v")) = ninetyNine;
    view.getPropertyReference(TesselPropertyIdentifier("cell")) = cell;
    // The edit made inside the cell's inner array survives writing the cell back.
    EXPECT_EQ(b.partValue(qxGetCell(b.stored("cell"), 0), 0), 99);
}

// The service's in-place writers (slots 25, 26, 35, 36) given what a
// conversion of a property's value hands back write the caller's own array,
// never the property; given the property's array itself (held by the object
// too) they refuse and change nothing.
TEST(PropertyReference, InPlaceWritersNeverReachTheObjectAValueWasReadFrom) {
    // For each writer, the array from a conversion of the view accepts the write and the object is
    // unchanged. A shared copy of the object's own array makes the writer throw sharedNativeArray,
    // whose first argument names the operation, and the object is still unchanged.
    auto& service = registeredService();
    Box b;
    const td::ValueObject view = b.view();
    OwnedQxArray others = b.parts({7});
    // Looked up before any write, so hueKept compares the stored element with this exact member.
    const kcos::COSInterfacePtr red = b.hue->findEnumerationMember(makeInterned("red"));
    const auto partsKept = [&] { return b.partValue(b.stored("parts"), 0) == 1; };
    const auto hueKept = [&] { return omGetArrayElement(b.stored("hue"), 0) == red; };
    const auto namesKept = [&] {
        return Orrery::String::getElement(b.stored("names"), 0) == u"first" &&
               Orrery::String::getElement(b.stored("names"), 1) == u"second";
    };
    struct Case {
        const char* operation;
        const char* property;
        std::function<void(qxArray*)> write;
        std::function<bool()> kept;
    };
    const std::vector<Case> cases = {
        {"setObjectArrayElement", "parts",
         [&](qxArray* a) {
             service.setObjectArrayElement(
                 a, td::ValueObject(md::createValueObjectFromQxArrayElement(others.get(), 0)), 0);
         },
         partsKept},
        {"setEnumerationElement", "hue", [&](qxArray* a) { service.setEnumerationElement(a, 0, "green"); }, hueKept},
        {"setStringArrayElement", "names",
         [&](qxArray* a) { service.setStringArrayElement(a, 1, td::TesselString(u"changed")); }, namesKept},
        {"fillStringArrayWithEmptyStrings", "names",
         [&](qxArray* a) { service.fillStringArrayWithEmptyStrings(a); }, namesKept},
    };
    auto factory = serverFactory(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // A new conversion for each case, so every writer works on an array of its own.
        OwnedQxArray back = factory.createQxArray(view[c.property]);
        EXPECT_NO_THROW(c.write(back.get()));
        EXPECT_TRUE(c.kept());

        // Shares the array the object itself stores, which is the case the writers must refuse.
        OwnedQxArray property = do_shared_copy(b.stored(c.property));
        try {
            c.write(property.get());
            ADD_FAILURE() << "the property's own array was written";
        } catch (const foundation::core::except::Exception<TESSEL::tessel_data_array::sharedNativeArray>& e) {
            // at(0) is bounds-checked, so a refusal with no arguments fails the test instead of
            // reading past the end.
            EXPECT_EQ(std::get<std::string>(e.getMessageID().arguments().at(0)), c.operation);
        }
        EXPECT_TRUE(c.kept());
    }
    // The writes went into the arrays handed back.
    OwnedQxArray back = factory.createQxArray(view["hue"]);
    service.setEnumerationElement(back.get(), 0, "green");
    EXPECT_EQ(omGetArrayElement(back.get(), 0), b.hue->findEnumerationMember(makeInterned("green")));
}
