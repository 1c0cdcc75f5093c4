// Save and load customization hooks of classes.
#include "KcosObjects.hpp"

using namespace kcos;
using namespace kcostest;
using kcos::internal::makeInterned;

namespace {

// Without hooks the save customization returns false, resets the preset output 99 to 0 and clears
// the preset "any" type. A caller can therefore tell from the result alone that nothing was saved.
TEST(KcosCustomization, WithoutHooksSaveGivesNothingAndLoadRestoresNamedProperties) {
    Classes classes;
    // The private "secret" property is still restored by the load run below, so load writes stored
    // values past the property's set access.
    COSPropInfo::Definition hidden = definition("secret");
    hidden.setAccess = Access::Private;
    COSClass* cls = classes.define(ClassBuilder("kt.custom.Plain").property("x").property(hidden));
    COSInterfacePtr object = preparedInstance(cls);

    COSValueHandle output = 99;
    COSDataTypePtr type = COSTypeRepository::getType(makeInterned("any"));
    EXPECT_FALSE(cls->getSaveCustomization().run(object.get(), output, type));
    EXPECT_EQ(output, 0u);
    EXPECT_FALSE(type);

    // A bare instance set up by its class is the object a load run expects: it holds defaults and
    // stays invalid until the load is completed.
    COSInterfacePtr loaded = cls->bareInstance();
    cls->setupBareInstance(loaded.get());
    // The raw pointer is kept so the test can check that a load with no hook leaves the caller's
    // object in place instead of replacing it.
    const COSInterface* before = loaded.get();
    // The field "unknown" matches no property of the class; the test only requires that the run
    // goes through with it present.
    OwnedQxArray saved = do_create_struct({1, 1}, {"x", "secret", "unknown"});
    qxSetField(saved.get(), 0, "x", qxCreateDoubleScalar(1));
    qxSetField(saved.get(), 0, "secret", qxCreateDoubleScalar(2));
    qxSetField(saved.get(), 0, "unknown", qxCreateDoubleScalar(3));
    cls->getLoadCustomization().run(loaded, saved.get(), makeInterned("any"));
    EXPECT_EQ(loaded.get(), before);
    EXPECT_EQ(qxGetScalar(valueOf(asObject(loaded), "x").get()), 1);
    EXPECT_EQ(qxGetScalar(valueOf(asObject(loaded), "secret").get()), 2);
    // A load run alone does not validate the object; only the complete call below clears the
    // invalid state.
    EXPECT_TRUE(asObject(loaded)->isInvalid());
    cls->getLoadCustomization().complete(loaded, 0);
    EXPECT_FALSE(asObject(loaded)->isInvalid());
}

// Run returns true only when the saved value's type differs from the class, as with "struct" here.
// It returns false when the hook hands back an object of the class itself, and in both cases it
// still names the type.
TEST(KcosCustomization, SaveHooksReportWhetherTheTypeChanged) {
    Classes classes;
    COSClass::Hooks asStruct;
    asStruct.saveHook = [](COSObject&) {
        OwnedQxArray s = do_create_struct({1, 1}, {"v"});
        qxSetField(s.get(), 0, "v", qxCreateDoubleScalar(5));
        return s;
    };
    COSClass::Hooks asObjectCopy;
    asObjectCopy.saveHook = [](COSObject& o) {
        return OwnedQxArray(omCreateKCOSScalar(omCopyInstance(COSInterfacePtr(&o))));
    };
    COSClass* structured = classes.define(ClassBuilder("kt.save.Structured").hooks(asStruct));
    COSClass* copying = classes.define(ClassBuilder("kt.save.Copying").hooks(asObjectCopy));

    COSValueHandle output = 0;
    COSDataTypePtr type;
    COSInterfacePtr a = preparedInstance(structured);
    EXPECT_TRUE(structured->getSaveCustomization().run(a.get(), output, type));
    ASSERT_TRUE(type);
    EXPECT_EQ(type->getName().str(), "struct");
    ASSERT_NE(output, 0u);
    EXPECT_EQ(qxGetScalar(qxGetField(nativeOfValue(output), 0, "v")), 5);
    // The output handle belongs to the caller after each run that fills it, so it is released
    // before the handle is reused.
    releaseValue(output);

    COSInterfacePtr b = preparedInstance(copying);
    EXPECT_FALSE(copying->getSaveCustomization().run(b.get(), output, type));
    ASSERT_TRUE(type);
    EXPECT_EQ(type->getName(), copying->getInternedName());
    const COSInterfacePtr saved = omGetArrayElement(nativeOfValue(output), 0);
    // The saved element is the hook's copy, so it is a different object of the same class.
    EXPECT_NE(saved, b);
    EXPECT_EQ(asObject(saved)->getClass(), copying);
    releaseValue(output);

    // Passing the class itself instead of one of its objects gives false and leaves the output at
    // 0.
    EXPECT_FALSE(structured->getSaveCustomization().run(COSInterfacePtr(structured).get(), output, type));
    EXPECT_EQ(output, 0u);
}

// A load hook may return a different object; run stores that replacement into the caller's pointer
// and leaves the original's properties untouched. Complete then calls the loadComplete hook on the
// replacement.
TEST(KcosCustomization, LoadHooksMayReplaceTheObjectAndCompleteIt) {
    Classes classes;
    std::vector<std::string> events;
    COSClass::Hooks hooks;
    hooks.loadHook = [&](const COSInterfacePtr& object, const qxArray* input) {
        // std::to_string prints a double with six decimals, which is why the expected event below
        // reads "load 8.000000".
        events.push_back("load " + std::to_string(qxGetScalar(input)));
        COSInterfacePtr replacement = omCopyInstance(object);
        OwnedQxArray v(qxCreateDoubleScalar(qxGetScalar(input)));
        asObject(replacement)
            ->setProperty(asObject(replacement)->findProperty(makeInterned("x")), v.get(), getSystemClient());
        return replacement;
    };
    hooks.loadComplete = [&](COSObject& o) { events.push_back(o.isInvalid() ? "complete invalid" : "complete valid"); };
    COSClass* cls = classes.define(ClassBuilder("kt.load.Hooked").property("x").hooks(hooks));

    COSInterfacePtr object = cls->bareInstance();
    cls->setupBareInstance(object.get());
    const COSInterfacePtr original = object;
    OwnedQxArray input(qxCreateDoubleScalar(8));
    cls->getLoadCustomization().run(object, input.get(), makeInterned("any"));
    EXPECT_NE(object, original);
    EXPECT_EQ(qxGetScalar(valueOf(asObject(object), "x").get()), 8);
    EXPECT_TRUE(qxIsEmpty(valueOf(asObject(original), "x").get()));
    cls->getLoadCustomization().complete(object, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"load 8.000000", "complete valid"}));
}

// A class answers whether a mixin brings a load customization from what it
// kept; a mixin registered after it answered must still be heard.
TEST(KcosCustomization, AMixinLoadRegisteredLaterIsSeenByClassesThatAskedBefore) {
    Classes classes;
    classes.define(ClassBuilder("kt.load.LateMixin"));
    COSClass* cls = classes.define(ClassBuilder("kt.load.WithLateMixin").superclass("kt.load.LateMixin").property("x"));
    // Asking twice lets the class keep its answer. The registration below must still change that
    // kept answer.
    EXPECT_FALSE(cls->getLoadCustomization().hasHook());
    EXPECT_FALSE(cls->getLoadCustomization().hasHook());

    int runs = 0;
    registerMixinLoadCustomization(makeInterned("kt.load.LateMixin"),
                                   [&](const COSClass&, COSInterfacePtr&, const qxArray*) { ++runs; });
    EXPECT_TRUE(cls->getLoadCustomization().hasHook());
    COSInterfacePtr object = cls->bareInstance();
    // The mixin hook here ignores its input, so a null array is enough to count the run.
    cls->getLoadCustomization().run(object, nullptr, makeInterned("any"));
    EXPECT_EQ(runs, 1);
    // Registering the same mixin again replaces its customization.
    registerMixinLoadCustomization(makeInterned("kt.load.LateMixin"),
                                   [&](const COSClass&, COSInterfacePtr&, const qxArray*) { runs += 10; });
    EXPECT_TRUE(cls->getLoadCustomization().hasHook());
    cls->getLoadCustomization().run(object, nullptr, makeInterned("any"));
    EXPECT_EQ(runs, 11);
    // Leave nothing behind that refers to this test's counter.
    registerMixinLoadCustomization(makeInterned("kt.load.LateMixin"),
                                   [](const COSClass&, COSInterfacePtr&, const qxArray*) {});
}

} // namespace
