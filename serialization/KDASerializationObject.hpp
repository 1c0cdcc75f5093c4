// The serialization object over a value object: what element-wise
// customization methods read and edit while an object is saved or loaded.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/object_serialization/SerializationObject.hpp"
#include "host/tesseldata/Factories.hpp"

namespace foundation::extdata::matrix_data {

class KDASerializationObject : public object_serialization::SerializationObject {
public:
    // Neither the value object nor the factory is owned; both must outlive
    // every use, which ContentScope enforces.
    KDASerializationObject(foundation::tesseldata::ValueObject* valueObject,
                           foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* serverArrayFactory);

    // Class name (the base name) and, for a class inside a package, the
    // package specifier: what error texts, display keys and qualified names use.
    void describeClass(const kcos::COSClass& cls);

    void addValue(const std::string& name, OwnedQxArray value, kcos::COSInterfacePtr propertyInfo,
                  const std::string& definingClass) override;
    void addDynamicValue(const std::string& name, OwnedQxArray value, kcos::COSInterfacePtr propertyInfo) override;
    void addDynamicValue(const std::string& name, OwnedQxArray value) override;
    OwnedQxArray getValue(const std::string& name, const std::string& alternateName) override;
    void updateValue(const std::string& name, OwnedQxArray value, const std::string& alternateName) override;
    void rename(const std::string& oldName, const std::string& newName, const std::string& oldAlternateName,
                const std::string& newAlternateName) override;
    void remove(const std::string& name, const std::string& alternateName) override;
    bool hasValue(const std::string& name) override;
    std::map<std::string, OwnedQxArray> getPropertyValuesForDisplay() override;
    std::size_t getNumberOfProperties(std::uint32_t kind) override;
    void forEachPropertyName(const std::function<void(std::size_t, const std::u16string&)>& callback,
                             std::uint32_t kind) override;
    void applyToObject(kcos::COSInterfacePtr object) override;

    // The value object and factory are gone: every later operation raises
    // "TESSEL:loadsave:contentNoLongerValid".
    void detach() noexcept;

private:
    foundation::tesseldata::ValueObject& live();
    struct Resolved;
    Resolved resolve(const std::string& name, const std::string& alternateName);
    foundation::tesseldata::TesselPropertyIdentifier qualify(const std::string& name) const;
    foundation::tesseldata::Array toArray(OwnedQxArray value);

    foundation::tesseldata::ValueObject* valueObject;
    foundation::tesseldata::tessel::ArrayFactory arrayFactory;
    foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* serverArrayFactory;
};

// Detaches the serialization object when the save or load step that made it
// ends, however it ends: a content object a method kept cannot reach the
// value object afterwards.
class ContentScope {
public:
    explicit ContentScope(KDASerializationObject& content) noexcept : m_content(content) {}
    ContentScope(const ContentScope&) = delete;
    ContentScope& operator=(const ContentScope&) = delete;
    ~ContentScope() { m_content.detach(); }

private:
    KDASerializationObject& m_content;
};

} // namespace foundation::extdata::matrix_data
