// The class system's feval dispatcher.
#include "host/kcos/FunctionCalls.hpp"

#include "host/kcos/COS.hpp"
#include "host/kcos/Errors.hpp"
#include "host/kcos/InputList.hpp"
#include "host/kvm/KVM.hpp"
#include "host/tesseldata/Factories.hpp"

#include <boost/container/small_vector.hpp>

#include <string>
#include <vector>

namespace kcos {

namespace {

using foundation::tesseldata::Array;

// The functions this thread ran last: an engine runs the same few over and
// over, and finding one by its full name walks the namespaces.
boost::intrusive_ptr<COSMethodInfo> cachedFunction(const std::string& name) {
    struct Entry {
        std::string name;
        std::uint64_t version;
        boost::intrusive_ptr<COSMethodInfo> method;
    };
    constexpr std::size_t capacity = 4;
    thread_local std::vector<Entry> recent;
    const std::uint64_t version = functionRegistryVersion();
    for (Entry& entry : recent)
        if (entry.name == name) {
            if (entry.version != version) entry = Entry{name, version, acquireFunction(name)};
            return entry.method;
        }
    boost::intrusive_ptr<COSMethodInfo> method = acquireFunction(name);
    if (recent.size() == capacity) recent.erase(recent.begin());
    recent.push_back(Entry{name, version, method});
    return method;
}

std::vector<Array> runFunction(kvm::KVM&, const std::string& name, kvm::Arguments& args, std::size_t nargout) {
    // Counted, so that a function replaced while it runs stays alive.
    boost::intrusive_ptr<COSMethodInfo> method = cachedFunction(name);
    if (!method) detail::raise("undefinedFunction", {name});
    const COSMethodSignaturePtr signature = method->getSignature();
    const std::size_t declared = signature ? signature->inputs().size() : 0;
    if (args.size() != declared)
        detail::raise("invalidArgument", {"\"" + name + "\" takes " + std::to_string(declared) + " inputs, " +
                                          std::to_string(args.size()) + " given"});

    // Arguments are plain values: the factory keeps no state between them.
    thread_local foundation::tesseldata::tessel::ServerArrayFactory factory(false, false, true, true, false, true,
                                                                            true);
    // A function takes a few arguments: their native forms stay on the stack.
    boost::container::small_vector<OwnedQxArray, 4> natives;
    InputList inputList;
    std::vector<const qxArray*>& inputs = *inputList;
    natives.reserve(args.size());
    inputs.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        OwnedQxArray native = factory.createQxArrayFromArray(args[i]);
        const COSInternedBase& typeName = signature->inputs()[i];
        const COSDataTypePtr type = COSTypeRepository::getType(typeName);
        if (!type) detail::raise("invalidArgument", {"\"" + name + "\" declares the unknown type " + typeName.str()});
        // A value the declared type refuses is a user error of the call.
        natives.push_back(type->accept(std::move(native)));
        inputs.push_back(natives.back().get());
    }

    std::vector<OwnedQxArray> outputs;
    method->invoke(getSystemClient(), inputs, static_cast<int>(nargout), outputs);
    std::vector<Array> results;
    results.reserve(outputs.size());
    foundation::tesseldata::tessel::ArrayFactory arrays;
    for (OwnedQxArray& output : outputs) results.push_back(arrays.createArrayFromQxArray(std::move(output)));
    return results;
}

[[maybe_unused]] const bool dispatcherInstalled = (installFunctionDispatcher(), true);

} // namespace

void installFunctionDispatcher() { kvm::setFevalDispatcher(&runFunction); }

} // namespace kcos
