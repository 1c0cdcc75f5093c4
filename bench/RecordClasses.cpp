// The Record classes, Record arrays from plain records, and Records read back.
#include "RecordClasses.hpp"

#include "host/i18n/i18n.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/om.hpp"
#include "host/strings/StringLibrary.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

namespace benchrecord {

namespace {

using kcos::internal::makeInterned;

// Point is defined first, before the Record whose origin property names it. Only Record is
// returned; makeRecordArray later looks Point up by name.
kcos::COSClass* defineClasses() {
    kcos::ClassBuilder("Point").property("x", "double").property("y", "double").define();
    return kcos::ClassBuilder("Record")
        .property("id", "int64")
        .property("x", "double")
        .property("y", "double")
        .property("z", "double")
        .property("label", "string")
        .property("tags", "string")
        .property("values", "double")
        .property("origin", "Point")
        .define();
}

// Allocates, prepares and constructs in that order, as the other benchmarks do for a new instance.
kcos::COSInterfacePtr newObject(const kcos::COSClass& cls) {
    kcos::COSInterfacePtr object = cls.newInstance();
    cls.prepareNewInstance(object.get());
    cls.constructNewInstance(object.get());
    return object;
}

// The property is looked up by interned name on every call. The OwnedQxArray passed in belongs to
// this call and is destroyed when it returns.
void set(kcos::COSInterface* object, const char* property, OwnedQxArray value) {
    auto* o = kcos::cosiToObject(object);
    o->setProperty(o->findProperty(makeInterned(property)), value.get(), kcos::getSystemClient());
}

// A 1-by-n double row filled by one raw copy: for the 16 values that is 128 bytes.
OwnedQxArray doubles(const double* values, std::size_t n) {
    OwnedQxArray a(qxCreateDoubleMatrix(1, n));
    std::memcpy(qxGetPr(a.get()), values, n * sizeof(double));
    return a;
}

// A 1-by-n string array whose elements are each converted with i18n::to_ustring.
OwnedQxArray strings(const std::string* texts, std::size_t n) {
    const std::size_t dims[] = {1, n};
    Orrery::String::StringArrayPtr object = Orrery::String::make_String(2, dims);
    for (std::size_t k = 0; k < n; ++k) (*object)[k] = Orrery::String::makeStringElement(i18n::to_ustring(texts[k]));
    return Orrery::String::createStringArray(std::move(object));
}

// Throws when nothing is stored, so the readers below never see a null value.
const qxArray* stored(const kcos::COSObject& object, const char* property) {
    const qxArray* value = object.storedValue(kcos::cosiToProp(object.findProperty(makeInterned(property))));
    if (!value) throw std::runtime_error(std::string("Record property ") + property + " holds no value");
    return value;
}

// Needs the double class and exactly n elements. Scalars pass n = 1 and read straight into the
// field.
void readDoubles(const kcos::COSObject& object, const char* property, double* to, std::size_t n) {
    const qxArray* value = stored(object, property);
    if (qxGetClassID(value) != qxDOUBLE_CLASS || qxGetNumberOfElements(value) != n)
        throw std::runtime_error(std::string("Record property ") + property + " is no double array of its size");
    std::memcpy(to, qxGetPr(value), n * sizeof(double));
}

// Needs a string array of exactly n elements; each element is turned back into a std::string.
void readStrings(const kcos::COSObject& object, const char* property, std::string* to, std::size_t n) {
    const qxArray* value = stored(object, property);
    if (!Orrery::String::isString(value) || qxGetNumberOfElements(value) != n)
        throw std::runtime_error(std::string("Record property ") + property + " is no string array of its size");
    for (std::size_t k = 0; k < n; ++k) to[k] = i18n::to_string(Orrery::String::getElement(value, k));
}

} // namespace

// A function-local static, so defineClasses runs only on the first call and every later call
// returns the same class.
kcos::COSClass& recordClass() {
    static kcos::COSClass* const record = defineClasses();
    return *record;
}

OwnedQxArray makeRecordArray(std::size_t n) {
    const kcos::COSClass& record = recordClass();
    // Valid only because recordClass() on the line above has already defined Point.
    const kcos::COSClass& point = *kcos::COSClass::getClass(makeInterned("Point"));
    OwnedQxArray records(omCreateKCOSMatrix(1, n, record.getInternedName()));
    // For each record the Point is built first, since the Record's origin property takes it
    // wrapped as a scalar.
    for (std::size_t i = 0; i < n; ++i) {
        const PlainRecord r = plainRecord(i);
        kcos::COSInterfacePtr origin = newObject(point);
        set(origin.get(), "x", OwnedQxArray(qxCreateDoubleScalar(r.origin.x)));
        set(origin.get(), "y", OwnedQxArray(qxCreateDoubleScalar(r.origin.y)));

        kcos::COSInterfacePtr object = newObject(record);
        // id is a 1-by-1 int64 matrix written through its data pointer. readRecord checks this
        // class and size.
        OwnedQxArray id(qxCreateNumericMatrix(1, 1, qxINT64_CLASS));
        *static_cast<std::int64_t*>(qxGetData(id.get())) = r.id;
        set(object.get(), "id", std::move(id));
        set(object.get(), "x", OwnedQxArray(qxCreateDoubleScalar(r.x)));
        set(object.get(), "y", OwnedQxArray(qxCreateDoubleScalar(r.y)));
        set(object.get(), "z", OwnedQxArray(qxCreateDoubleScalar(r.z)));
        set(object.get(), "label", strings(&r.label, 1));
        set(object.get(), "tags", strings(r.tags.data(), TAGS));
        set(object.get(), "values", doubles(r.values.data(), VALUES));
        set(object.get(), "origin", OwnedQxArray(omCreateKCOSScalar(origin)));
        // Element i holds plainRecord(i), so a correct round trip gives readRecord(records, i) ==
        // plainRecord(i).
        omSetArrayElement(records.get(), i, object);
    }
    return records;
}

PlainRecord readRecord(const qxArray* records, std::size_t i) {
    // element is held for the whole read, and object is a pointer taken from it.
    const kcos::COSInterfacePtr element = omGetArrayElement(records, i);
    const kcos::COSObject* object = kcos::cosiToObject(element.get());
    // A null object, or a class other than the very one recordClass() returns (compared by
    // address), throws.
    if (!object || object->getClass() != &recordClass())
        throw std::runtime_error("element " + std::to_string(i) + " is no Record");
    PlainRecord r;
    const qxArray* id = stored(*object, "id");
    // id is checked on its own because readDoubles accepts only doubles.
    if (qxGetClassID(id) != qxINT64_CLASS || qxGetNumberOfElements(id) != 1)
        throw std::runtime_error("Record property id is no int64 scalar");
    r.id = *static_cast<const std::int64_t*>(qxGetData(id));
    readDoubles(*object, "x", &r.x, 1);
    readDoubles(*object, "y", &r.y, 1);
    readDoubles(*object, "z", &r.z, 1);
    readStrings(*object, "label", &r.label, 1);
    readStrings(*object, "tags", r.tags.data(), TAGS);
    readDoubles(*object, "values", r.values.data(), VALUES);

    // origin must hold exactly one element; its class is then compared by name, not by address as
    // Record's is.
    const qxArray* originArray = stored(*object, "origin");
    if (qxGetNumberOfElements(originArray) != 1) throw std::runtime_error("Record property origin is no scalar");
    const kcos::COSInterfacePtr originElement = omGetArrayElement(originArray, 0);
    const kcos::COSObject* origin = kcos::cosiToObject(originElement.get());
    if (!origin || origin->getClass()->getName() != "Point") throw std::runtime_error("Record origin is no Point");
    readDoubles(*origin, "x", &r.origin.x, 1);
    readDoubles(*origin, "y", &r.origin.y, 1);
    return r;
}

} // namespace benchrecord
