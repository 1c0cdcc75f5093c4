// Handle references of a serialized value as plain data, and back.
#include "host/tesseldata/HandleTransport.hpp"

#include "host/tesseldata/ConversionNesting.hpp"
#include "host/tesseldata/Exceptions.hpp"
#include "host/tesseldata/Factories.hpp"
#include "host/tesseldata/InTesselInterface.hpp"
#include "host/tesseldata/ServiceLookup.hpp"

#include <map>
#include <stdexcept>
#include <utility>

namespace foundation::tesseldata {

namespace {

using Key = std::pair<KVMID, std::int64_t>;

// A handle reference on its way: what it names, and the stored data of the
// handle when it is the first reference to it in the value.
class CarriedHandleObjectRefImpl final : public standalone::HandleObjectRefImpl {
public:
    CarriedHandleObjectRefImpl(KVMID kvmId, std::int64_t objectId, std::int32_t kind, Array data, bool hasData)
        : standalone::HandleObjectRefImpl(kvmId, objectId), m_kind(kind), m_data(std::move(data)), m_hasData(hasData) {}

    std::string getClassName() const override { return {}; }
    void requestAddReference() override {}
    Array getSerializedData() const override { return m_data; }
    std::int32_t getSerializedKind() const override { return m_kind; }
    bool hasSerializedInfo() const override { return m_hasData; }
    void setSerializedData(Array, std::int32_t) override {
        throw UnSuppportedOperationException("setSerializedData of a carried handle reference");
    }
    std::shared_ptr<::tessel::data::impl::HandleObjectRefImpl> cloneHandle() const override {
        return Access::createSharedPtr<::tessel::data::impl::HandleObjectRefImpl>(
            new CarriedHandleObjectRefImpl(getKVMID(), getObjectID(), m_kind, m_data, m_hasData));
    }

private:
    std::int32_t m_kind;
    Array m_data;
    bool m_hasData;
};

// One walk over a value. `HandleStep` decides what each handle reference
// becomes; the walk copies everything that can hold one.
template <typename HandleStep>
class Walk {
public:
    explicit Walk(HandleStep step) : m_step(std::move(step)) {}

    Array copy(const Array& value) {
        if (!value) return value;
        // Each level of the walk is a level of conversion nesting: a value
        // deeper than conversions take, or too deep for the stack left, is
        // refused ("nestingTooDeep") instead of followed until the stack
        // runs out.
        const tessel::detail::NestingGuard level;
        switch (value.getType()) {
        case ArrayType::HANDLE_OBJECT_REF: {
            const TypedArray<HandleObjectRef> source(value);
            TypedArray<HandleObjectRef> result = m_factory.createArray<HandleObjectRef>(value.getDimensions());
            for (std::size_t i = 0; i < source.getNumberOfElements(); ++i)
                if (source[i]) result.mutableElement(i) = m_step(*this, source[i]);
            return result;
        }
        case ArrayType::VALUE_OBJECT: {
            const ValueObjectArray source(value);
            const auto* sourceImpl = static_cast<const ValueObjectArrayImpl*>(source.impl());
            ValueObjectArray result = m_factory.createValueObjectArray(value.getDimensions(), sourceImpl->classInfo());
            auto* resultImpl = static_cast<ValueObjectArrayImpl*>(result.impl());
            resultImpl->setHeterogeneous(sourceImpl->isDeclaredHeterogeneous());
            resultImpl->setSubscriptOverload(sourceImpl->hasSubscriptOverload());
            for (std::size_t i = 0; i < source.getNumberOfElements(); ++i) {
                if (!source[i]) continue;
                ValueObject element = source[i].clone();
                result.mutableElement(i) = element;
                copyProperties(element);
            }
            return result;
        }
        case ArrayType::CELL: {
            const CellArray source(value);
            CellArray result = m_factory.createCellArray(value.getDimensions());
            for (std::size_t i = 0; i < source.getNumberOfElements(); ++i) result.mutableElement(i) = copy(source[i]);
            return result;
        }
        case ArrayType::STRUCT: {
            const StructArray source(value);
            StructArray result = m_factory.createStructArray(value.getDimensions(), source.getFieldNames());
            for (std::size_t i = 0; i < source.getNumberOfElements(); ++i)
                for (const std::string& field : source.getFieldNames())
                    result.setField(i, field, copy(source.getField(i, field)));
            return result;
        }
        default: return value; // holds no handle; shared until written
        }
    }

    // Stored data of class-system handles is a 1-by-1 value object array.
    // Its copy is made empty-handed first, so that a cycle back to the
    // handle while its properties are copied finds it (`made` is told).
    template <typename Made>
    Array copyHandleData(const Array& data, std::int32_t kind, Made&& made) {
        if (kind != 3 || !data || data.getType() != ArrayType::VALUE_OBJECT || data.getNumberOfElements() != 1) {
            Array copied = copy(data);
            made(copied);
            return copied;
        }
        const ValueObjectArray source(data);
        const auto* sourceImpl = static_cast<const ValueObjectArrayImpl*>(source.impl());
        ValueObjectArray result = m_factory.createValueObjectArray(data.getDimensions(), sourceImpl->classInfo());
        ValueObject element = source[0] ? source[0].clone() : ValueObject();
        result.mutableElement(0) = element;
        made(result);
        if (element) copyProperties(element);
        return result;
    }

private:
    // Replaces every property value of a value object (a private clone) by
    // its copy, in order.
    void copyProperties(ValueObject& element) {
        auto* impl = element.valueImpl();
        std::vector<std::pair<TesselPropertyIdentifier, Array>> listed;
        for (auto it = element.begin(), end = element.end(); it != end; ++it)
            listed.emplace_back((*it).getIdentifier(), (*it).castToArray());
        struct Dynamic {
            TesselPropertyIdentifier id;
            std::string type;
            Array value;
        };
        std::vector<Dynamic> dynamic;
        for (auto it = element.beginDynamic(), end = element.endDynamic(); it != end; ++it)
            dynamic.push_back({(*it).getIdentifier(), (*it).getDataTypeName(), (*it).castToArray()});
        impl->removeAllPropertyNames();
        for (auto& [id, value] : listed) impl->addProperty(id, copy(value));
        for (auto& d : dynamic) {
            impl->removeProperty(d.id);
            impl->addDynamicProperty(d.id, d.type, copy(d.value));
        }
    }

    HandleStep m_step;
    standalone::ClientArrayFactory m_factory;
};

} // namespace

Array carryOut(const Array& value) {
    std::map<Key, bool> sent;
    auto step = [&sent](auto& walk, const HandleObjectRef& reference) {
        const auto& impl = reference.impl();
        const Key key{impl->getKVMID(), impl->getObjectID()};
        const std::int32_t kind = impl->getSerializedKind();
        if (sent.count(key))
            return HandleObjectRef(Access::createSharedPtr<::tessel::data::impl::HandleObjectRefImpl>(
                new CarriedHandleObjectRefImpl(key.first, key.second, kind, Array(), false)));
        sent.emplace(key, true);
        Array data = walk.copyHandleData(impl->getSerializedData(), kind, [](const Array&) {});
        return HandleObjectRef(Access::createSharedPtr<::tessel::data::impl::HandleObjectRefImpl>(
            new CarriedHandleObjectRefImpl(key.first, key.second, kind, std::move(data), true)));
    };
    return Walk<decltype(step)>(step).copy(value);
}

Array carryIn(const Array& carried) {
    std::map<Key, HandleObjectRef> rebuilt;
    auto step = [&rebuilt](auto& walk, const HandleObjectRef& reference) {
        const auto& impl = reference.impl();
        const Key key{impl->getKVMID(), impl->getObjectID()};
        if (auto found = rebuilt.find(key); found != rebuilt.end())
            return HandleObjectRef(found->second.impl()->cloneHandle());
        if (!impl->hasSerializedInfo())
            throw std::runtime_error("carried handle reference arrives before the data of its handle");
        const std::int32_t kind = impl->getSerializedKind();
        HandleObjectRef made;
        // The reference is made as soon as its data exists, before the data
        // is filled in, so that later references in it point at the same
        // serialized form.
        walk.copyHandleData(impl->getSerializedData(), kind, [&](const Array& data) {
            made = HandleObjectRef(
                tessel::inTesselService().createHandleObjectRefFromSerializedData(key.first, key.second, data, kind));
            rebuilt.emplace(key, made);
        });
        return made;
    };
    return Walk<decltype(step)>(step).copy(carried);
}

} // namespace foundation::tesseldata
