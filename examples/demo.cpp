// Demonstration: the host loads the library, registers its service, and the
// data-array API uses it to see class-system objects and string arrays, and
// to load data saved by an older version of a class.
//
//   demo [--log]     --log prints the diagnostic records the library wrote
#include "host/cppmicroservices/BundleContext.hpp"
#include "host/diag/DiagnosticLogger.hpp"
#include "host/diag/Sinks.hpp"
#include "host/i18n/i18n.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/om.hpp"
#include "host/object_serialization/ElementContent.hpp"
#include "host/object_serialization/Names.hpp"
#include "host/startup/KdaObjects.hpp"
#include "host/startup/StartUp.hpp"
#include "host/tesseldata/InTesselInterface.hpp"
#include "host/tesseldata/ServiceLookup.hpp"
#include "service/EntryPoints.hpp"
#include "service/SlotTable.hpp"

#include <boost/uuid/string_generator.hpp>

#include <cstring>
#include <iostream>
#include <memory>

namespace td = foundation::tesseldata;
using kcos::intern;

namespace {

// Joins the extents with "x" and puts no separator before the first: extents 1 and 3 give "1x3",
// and an array reporting no dimensions gives an empty string.
std::string dimsOf(const qxArray* a) {
    std::string text;
    for (std::size_t i = 0; i < qxGetNumberOfDimensions(a); ++i)
        text += (i ? "x" : "") + std::to_string(qxGetDimensions(a)[i]);
    return text;
}

// Reads element 0 through a double view, so it suits only double arrays with at least one element.
double valueOf(const td::Array& a) { return td::TypedArray<double>(a)[0]; }

// ---- printing both sides of a round trip -------------------------------------
std::string describeNative(const qxArray* value, const std::string& indent);

// An enumeration member returns at once as "Class.member" with no properties, e.g.
// "demo.Color.blue". Any other object lists its class's properties, then its dynamic ones, each
// value going through describeNative with the indent grown by two spaces, so nested objects
// recurse.
std::string describeObject(const kcos::COSInterfacePtr& element, const std::string& indent) {
    auto* object = kcos::cosiToObject(element.get());
    if (const kcos::COSEnumInfo* member = object->enumInfo())
        return object->getClass()->getName() + "." + member->getName() + "\n";
    std::string text = object->getClass()->getName() + " object\n";
    // Appends to text through the by-reference capture; kind is added right after the property
    // name.
    const auto line = [&](const kcos::COSPropInfo* p, const char* kind) {
        text += indent + "  " + p->getName() + kind + " = " + describeNative(object->storedValue(p), indent + "  ");
    };
    for (const kcos::COSPropInfo* p : object->getClass()->allProperties()) line(p, "");
    for (const auto& dynamic : object->dynamicProperties()) {
        const kcos::COSPropInfo* p = kcos::cosiToProp(dynamic.get());
        // The kind string is a temporary, but it lives until the end of this full expression, so
        // the pointer from c_str stays valid for the whole call to line.
        line(p, (" (dynamic, " + p->getDataTypeId().str() + ")").c_str());
    }
    return text;
}

// Tests run in order: class-system objects first (only element 0 is described), then char arrays,
// then arrays of class "string". Anything else is printed as one scalar, where std::to_string
// gives six decimals, e.g. 1608 prints as 1608.000000.
std::string describeNative(const qxArray* value, const std::string& indent) {
    if (omIsKCOS(value)) return describeObject(omGetArrayElement(value, 0), indent);
    if (qxGetClassID(value) == qxCHAR_CLASS) return "'" + qxArrayToString(value) + "'\n";
    if (std::strcmp(qxGetClassName(value), "string") == 0) {
        std::string text = "strings";
        // Each element is fetched through the service, which takes a non-const pointer, hence the
        // const_cast; the element's text is converted with i18n::to_string.
        for (std::size_t i = 0; i < qxGetNumberOfElements(value); ++i)
            text += " \"" +
                    i18n::to_string(
                        td::tessel::inTesselService().getStringArrayElement(const_cast<qxArray*>(value), i)->c_str()) +
                    "\"";
        return text + "\n";
    }
    return std::string(qxGetClassName(value)) + " " + std::to_string(qxGetScalar(value)) + "\n";
}

std::string describeArray(const td::Array& value, const std::string& indent);

// Lists declared properties from begin to end and then dynamic ones from beginDynamic, in the same
// order as describeObject; a non-null enumeration member name is added to the header line.
std::string describeValueObject(const td::ValueObject& value, const std::string& indent) {
    std::string text = "value object of " + value.getClassInfo().getClassIdentifier().getClassName();
    if (const char* member = value.getEnumerationMemberName()) text += " naming member " + std::string(member);
    text += "\n";
    for (auto it = value.begin(); it != value.end(); ++it)
        text += indent + "  " + (*it).getIdentifier().getPropertyName() + " = " +
                describeArray((*it).castToArray(), indent + "  ");
    for (auto it = value.beginDynamic(); it != value.endDynamic(); ++it)
        text += indent + "  " + (*it).getIdentifier().getPropertyName() + " (dynamic, " + (*it).getDataTypeName() +
                ") = " + describeArray((*it).castToArray(), indent + "  ");
    return text;
}

// Value-object and enumeration arrays show only element 0; char arrays are UTF-16 code units
// turned into one string; any type without a case prints its numeric ArrayType code.
std::string describeArray(const td::Array& value, const std::string& indent) {
    switch (value.getType()) {
    case td::ArrayType::VALUE_OBJECT: {
        const td::ValueObjectArray objects(value);
        return describeValueObject(objects[0], indent);
    }
    case td::ArrayType::ENUM: {
        const td::EnumArray members(value);
        return "enumeration member " + members[0] + "\n";
    }
    case td::ArrayType::CHAR: {
        const td::CharArray chars(value);
        std::u16string text(chars.begin(), chars.end());
        return "'" + i18n::to_string(text) + "'\n";
    }
    case td::ArrayType::TESSEL_STRING: {
        std::string text = "strings";
        const td::StringArray strings(value);
        for (const td::TesselString& s : strings) text += " \"" + i18n::to_string(*s) + "\"";
        return text + "\n";
    }
    case td::ArrayType::DOUBLE: return "double " + std::to_string(valueOf(value)) + "\n";
    default: return "array of type " + std::to_string(static_cast<int>(value.getType())) + "\n";
    }
}

// Objects that hold a nested object, an enumeration, strings and a dynamic
// property go to value objects (slot 13) and back to new objects (slot 8).
void roundTripObjects(td::tessel::detail::InTesselInterface& service) {
    using kcos::ClassBuilder;
    // Color and Location are defined before Station, whose color and where properties name them as
    // types.
    ClassBuilder("demo.Color").enumeration({"red", "green", "blue"}).define();
    ClassBuilder("demo.Location").property("lat", "double").property("lon", "double").define();
    kcos::COSClass* station = ClassBuilder("demo.Station")
                                  .property("name", "char")
                                  .property("tags", "string")
                                  .property("color", "demo.Color")
                                  .property("where", "demo.Location")
                                  .define();
    // The builder result for Location was not kept, so the class is looked up by name.
    kcos::COSClass* location = kcos::COSClass::getClass(intern("demo.Location"));

    // Builds one Location and one Station, sets every Station property, then adds elevation as a
    // dynamic property; insertDynamicProperty must come before its set call, since until then the
    // object has no property of that name.
    const auto make = [&](const char* name, const char* color, double lat, double lon, double elevation) {
        const auto set = [](const kcos::COSInterfacePtr& o, const char* p, OwnedQxArray v) {
            // v is owned by the lambda's parameter and released when set returns.
            omSetPropertyWithNoPermissionCheck(o, {}, intern(p), v.get());
        };
        // Constructed with no arguments and the system client; the object is element 0 of the
        // returned array.
        OwnedQxArray created(
            omConstructObjectWithClient(location->getInternedName(), 0, nullptr, kcos::getSystemClient()));
        kcos::COSInterfacePtr where = omGetArrayElement(created.get(), 0);
        set(where, "lat", OwnedQxArray(qxCreateDoubleScalar(lat)));
        set(where, "lon", OwnedQxArray(qxCreateDoubleScalar(lon)));
        OwnedQxArray made(omConstructObjectWithClient(station->getInternedName(), 0, nullptr, kcos::getSystemClient()));
        kcos::COSInterfacePtr object = omGetArrayElement(made.get(), 0);
        set(object, "name", OwnedQxArray(qxCreateString(name)));
        td::ArrayFactory arrays;
        // The same 1 by 2 extents are passed again when the string array is turned into a native
        // array.
        td::StringArray tags = arrays.createStringArray({1, 2});
        tags[0] = td::TesselString(u"weather");
        tags[1] = td::TesselString(i18n::to_ustring(name));
        set(object, "tags", service.createQxArrayFromStringArray(tags, {1, 2}));
        // A 1 by 1 Color array whose element 0 is set by member name, e.g. "blue" for Zermatt.
        OwnedQxArray shade(omCreateKCOSMatrix(1, 1, intern("demo.Color")));
        omSetEnumerationElement(shade.get(), 0, intern(color));
        set(object, "color", std::move(shade));
        set(object, "where", OwnedQxArray(omCreateKCOSScalar(where)));
        kcos::cosiToObject(object.get())
            ->insertDynamicProperty(
                kcos::COSGenericProp::createNewDynamicProp(intern("elevation"), intern("double"), {}));
        set(object, "elevation", OwnedQxArray(qxCreateDoubleScalar(elevation)));
        return object;
    };

    // A 1 by 2 Station array; element 0 is Zermatt and element 1 is Arosa.
    OwnedQxArray stations(omCreateKCOSMatrix(1, 2, station->getInternedName()));
    omSetArrayElement(stations.get(), 0, make("Zermatt", "blue", 46.02, 7.75, 1608));
    omSetArrayElement(stations.get(), 1, make("Arosa", "green", 46.78, 9.68, 1775));

    // Handles would be serialized (there are none here); a property that cannot
    // be read stops the conversion instead of being skipped.
    td::tessel::ServerArrayFactory factory({.serializeHandles = true, .errorTolerant = false});
    td::ValueObjectArray values(factory.createArray(stations.get()));
    OwnedQxArray back = factory.createQxArray(values);

    std::cout << "\nslots 13 and 8: two objects to value objects and back to new objects\n";
    // Each element prints three times (native, as a value object and rebuilt), so a changed
    // property shows as a difference between the lines.
    for (std::size_t i = 0; i < 2; ++i) {
        std::cout << "element " << i << ", native:      " << describeObject(omGetArrayElement(stations.get(), i), "")
                  << "element " << i << ", value object: " << describeValueObject(std::as_const(values)[i], "")
                  << "element " << i << ", loaded again: " << describeObject(omGetArrayElement(back.get(), i), "");
    }
}

// A class changes its layout between two versions: version 1 saves "temp";
// version 2 calls it "temperature" and, through the element mixin, renames
// what older data still calls "temp" before the object is written.
void loadOldLayoutIntoNewClass() {
    using kcos::ClassBuilder;
    const char* name = "demo.Sensor";
    kcos::COSClass* v1 = ClassBuilder(name).property("id", "double").property("temp", "double").define();
    OwnedQxArray old(omCreateKCOSMatrix(1, 2, v1->getInternedName()));
    // Two sensors: i = 0 gives id 1 and temp 18.5, and i = 1 gives id 2 and temp 19.5.
    for (std::size_t i = 0; i < 2; ++i) {
        OwnedQxArray made(omConstructObjectWithClient(v1->getInternedName(), 0, nullptr, kcos::getSystemClient()));
        kcos::COSInterfacePtr sensor = omGetArrayElement(made.get(), 0);
        OwnedQxArray id(qxCreateDoubleScalar(double(i + 1)));
        OwnedQxArray temp(qxCreateDoubleScalar(18.5 + double(i)));
        omSetPropertyWithNoPermissionCheck(sensor, {}, intern("id"), id.get());
        omSetPropertyWithNoPermissionCheck(sensor, {}, intern("temp"), temp.get());
        omSetArrayElement(old.get(), i, sensor);
    }
    td::tessel::ServerArrayFactory factory({.errorTolerant = false});
    // Converted while version 1 is still defined, so the saved value objects carry the property
    // name temp.
    td::ValueObjectArray saved(factory.createArray(old.get()));

    // Version 2 replaces version 1 in the class system.
    kcos::undefineClass(name);
    // Renames only when temp is present and temperature is absent, so data already in the new
    // layout passes untouched; element 0, saved with temp 18.5, thus loads as temperature 18.5.
    const kcos::COSFunctionMethod::Body renameOld = [](const kcos::COSClient&, const std::vector<const qxArray*>& in,
                                                       int, std::vector<OwnedQxArray>&) {
        // in.at(0) throws std::out_of_range if the method receives no inputs.
        object_serialization::SerializationObject& content = object_serialization::elementContentOf(in.at(0));
        if (content.hasValue("temp") && !content.hasValue("temperature")) content.rename("temp", "temperature", "", "");
    };
    ClassBuilder(name)
        .superclass(object_serialization::CUSTOM_ELEMENT_SERIALIZATION_MIXIN_NAME)
        .property("id", "double")
        .property("temperature", "double")
        .method(object_serialization::ELEMENT_LOAD_METHOD_NAME, true, 0, renameOld)
        .define();
    // Loaded only after version 2 is defined, so the saved data is read against the layout that
    // has temperature.
    OwnedQxArray loaded = factory.createQxArray(saved);

    std::cout << "\nTwo versions of a class: data saved with \"temp\" loads into the version that calls it "
                 "\"temperature\"\n";
    for (std::size_t i = 0; i < 2; ++i) {
        std::cout << "element " << i << ", saved by version 1:  " << describeValueObject(std::as_const(saved)[i], "")
                  << "element " << i
                  << ", loaded by version 2: " << describeObject(omGetArrayElement(loaded.get(), i), "");
    }
}

} // namespace

int main(int argc, char** argv) {
    // Only the first argument is looked at, and it must be exactly --log; any other arguments are
    // ignored.
    const bool showLog = argc > 1 && std::strcmp(argv[1], "--log") == 0;
    // sink stays null without --log; it is dereferenced only under the same showLog test at the
    // end.
    std::unique_ptr<foundation::diag::CaptureSink> sink;
    if (showLog) {
        sink = std::make_unique<foundation::diag::CaptureSink>();
        foundation::diag::setLoggingEnabled(true);
    }

    // The host starts its framework and the library's bundles, then hands the
    // library a bundle context.
    foundation::startup::installAndStart(foundation::startup::kdaObjectsFolder);
    cppmicroservices::BundleContext context = foundation::startup::getFramework().GetBundleContext();
    // The library is initialized before its service is registered, and registration comes before
    // the lookups below that find the service.
    KLInitialize_foundation_extdata_matrix_data();
    td::intessel_impl::RegisterInTesselInterface(context);

    // The data-array API finds the service again through the registry.
    auto references = context.GetServiceReferences<td::tessel::detail::InTesselInterface>();
    std::cout << "InTesselInterface services registered: " << references.size() << "\n";
    td::tessel::detail::InTesselInterface& service = td::tessel::inTesselService();
    std::cout << "Operations offered, in slot order, with the function that does each:\n";
    // A space is added before one-digit slots so they line up with two-digit ones; e.g. slot 5
    // ends in the same column as slot 12.
    for (const auto& row : foundation::extdata::matrix_data::slotTable)
        std::cout << "  " << (row.slot < 10 ? " " : "") << row.slot << "  " << row.operation << "  ("
                  << row.function << ", " << row.file << ")\n";

    // A small class, and an object array of it made through slot 12.
    kcos::ClassBuilder("demo.Point").property("x", "double").property("y", "double").define();
    // A 1 by 3 Point array; the output reports its class, its extents "1x3" and whether element 0
    // holds an object.
    OwnedQxArray points = service.createObjectQxArray("demo.Point", {1, 3});
    std::cout << "\nslot 12: an array of class " << omGetCOSClassID(points.get()).str() << ", " << dimsOf(points.get())
              << ", element 0 " << (omGetArrayElement(points.get(), 0) ? "set" : "empty") << "\n";

    // A class inside a package, and the class info the service makes of it.
    const Orrery::TesselComponents::ComponentIdentifier geometry(
        u"geometry", boost::uuids::string_generator()("0f8fad5b-d9cb-469f-a165-70867728950e"),
        Orrery::TesselComponents::ComponentVersion(u"1.2.0"));
    // The package is defined before the class is placed in it with inPackage.
    kcos::definePackage(geometry);
    kcos::COSPropInfo::Definition radius;
    radius.name = "radius";
    radius.type = "double";
    // Each default is a lambda that returns a new array on every call.
    radius.defaultValue = [] { return OwnedQxArray(qxCreateDoubleScalar(1.0)); };
    kcos::COSPropInfo::Definition secret;
    secret.name = "label";
    secret.type = "char";
    // label has private set access; the demo later writes it through a property reference and
    // prints what the object holds.
    secret.setAccess = kcos::Access::Private;
    secret.defaultValue = [] { return OwnedQxArray(qxCreateString("unnamed")); };
    kcos::COSClass* circle =
        kcos::ClassBuilder("geometry.Circle").inPackage(geometry).property(radius).property(secret).define();
    std::cout << "\nA class of a package: " << circle->getName() << "\n";

    OwnedQxArray circles(omCreateKCOSMatrix(1, 1, circle->getInternedName()));
    // The instance is created, prepared and constructed, in that order, before being stored as
    // element 0.
    kcos::COSInterfacePtr live = circle->newInstance();
    circle->prepareNewInstance(live.get());
    circle->constructNewInstance(live.get());
    omSetArrayElement(circles.get(), 0, live);

    // The class info is made from the native array; its identifier gives the class name and
    // package, and each property identifier is printed.
    td::ClassInfo info = service.createClassInfoFromQxArray(circles.get());
    const td::TesselClassIdentifier id = info.getClassIdentifier();
    std::cout << "slot 19: class info of " << id.getClassName() << " in package "
              << id.getPackageSpecifier()->toString() << "\n";
    for (const td::TesselPropertyIdentifier& p : info.getPropertyIdentifiers())
        std::cout << "  property " << p.toString() << "\n";

    // A value object over the live object: reads and writes go to the object.
    td::ValueObject view(service.createValueObjectFromQxArrayElement(circles.get(), 0));
    std::cout << "slot 14: radius read through the value object: " << valueOf(view["radius"]) << "\n";
    td::ArrayFactory factory;
    // Assigning an array to a property reference writes it; the stored values are then read
    // straight from the live object to show what the writes left there.
    view.getPropertyReference(td::TesselPropertyIdentifier("radius")) = factory.createScalar(2.5);
    view.getPropertyReference(td::TesselPropertyIdentifier("label")) = factory.createCharArray("unit circle");
    auto* object = kcos::cosiToObject(live.get());
    std::cout << "after writing through references, the live object holds radius "
              << qxGetScalar(object->storedValue(kcos::cosiToProp(object->findProperty(intern("radius")))))
              << " and the private label \""
              << qxArrayToString(object->storedValue(kcos::cosiToProp(object->findProperty(intern("label")))))
              << "\"\n";

    // String arrays with a missing element cross both ways.
    td::StringArray strings = factory.createStringArray({1, 3});
    // Element 1 of the 1 by 3 array is never set, so it stays missing and prints as <missing>
    // after the round trip.
    strings[0] = td::TesselString(u"alpha");
    // One code point here lies above 0xFFFF and so takes a surrogate pair in UTF-16.
    strings[2] = td::TesselString(u"\u03b3\U0001F600");
    OwnedQxArray native = service.createQxArrayFromStringArray(strings, {1, 3});
    td::StringArray back = factory.createStringArray({1, 3});
    // Copied back into a fresh array with the same 1 by 3 extents.
    service.copyQxStringArrayToStringArray(back, native.get());
    std::cout << "\nslots 6 and 38: a string array of " << service.getStringArrayNumberOfElements(native.get())
              << " elements round trip:";
    for (const td::TesselString& s : std::as_const(back))
        std::cout << " " << (s ? "\"" + i18n::to_string(*s) + "\"" : std::string("<missing>"));
    std::cout << "\n";

    // The two object demonstrations run last, after the framework has started and the service is
    // registered.
    roundTripObjects(service);
    loadOldLayoutIntoNewClass();

    if (showLog) {
        // Only reached with --log, so sink is non-null here.
        std::cout << "\nDiagnostic records (" << sink->size() << "):\n";
        for (const auto& record : sink->records())
            std::cout << "  [" << record.channel << ", severity " << record.severity.value_or(-1) << "] "
                      << record.message << "\n";
    }
    return 0;
}
