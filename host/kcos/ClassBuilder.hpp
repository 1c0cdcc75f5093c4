// Defining classes of the class system from C++ (what tests, examples and
// benchmarks use in place of class files).
#pragma once

#include "host/kcos/COS.hpp"
#include "host/kcos/Packages.hpp"

#include <functional>
#include <string>
#include <vector>

namespace kcos {

// Class behaviour that class code would supply.
struct COSClass::Hooks {
    // Runs at construction with the new object.
    std::function<void(COSObject&)> constructor;
    // The save hook: the value to save in place of the object (an array of
    // the object's class keeps the type; anything else differs in type).
    std::function<OwnedQxArray(COSObject&)> saveHook;
    // The load hook: given the object being loaded and the input, returns the
    // object to keep (possibly a new one).
    std::function<COSInterfacePtr(const COSInterfacePtr&, const qxArray*)> loadHook;
    // Runs when a load completes.
    std::function<void(COSObject&)> loadComplete;
};

class ClassBuilder {
public:
    // The class's name; inside a package it is the name after the package
    // part, which inPackage adds.
    explicit ClassBuilder(std::string name);

    ClassBuilder& inPackage(const Orrery::TesselComponents::ComponentIdentifier& package);
    // A superclass by full name: a defined class, or "handle", or a builtin
    // type ("double", "int32", ...) for builtin-based classes.
    ClassBuilder& superclass(const std::string& fullName);
    ClassBuilder& handle() { return superclass("handle"); }
    ClassBuilder& property(COSPropInfo::Definition definition);
    ClassBuilder& property(std::string name, std::string type = "any");
    ClassBuilder& method(std::string name, bool isStatic, std::size_t nargout, COSFunctionMethod::Body body,
                         Access access = Access::Public);
    ClassBuilder& method(COSInterfacePtr methodInfo);
    ClassBuilder& enumeration(std::vector<std::string> members);
    ClassBuilder& constructOnLoad(bool on = true);
    // The class belongs to a library that cannot run concurrently: looking
    // it up on a pool thread raises NonConcurrentLibrary.
    ClassBuilder& nonConcurrent(bool on = true);
    ClassBuilder& hooks(COSClass::Hooks hooks);

    // Registers the class. A name already defined is a user error
    // ("TESSEL:kcos:classExists"); so is an unknown superclass.
    COSClass* define();

private:
    std::string m_name;
    std::optional<Orrery::TesselComponents::ComponentIdentifier> m_package;
    std::vector<std::string> m_supers;
    std::vector<COSPropInfo::Definition> m_props;
    std::vector<COSInterfacePtr> m_methods;
    std::vector<std::string> m_enumMembers;
    bool m_enumeration = false;
    bool m_constructOnLoad = false;
    bool m_nonConcurrent = false;
    COSClass::Hooks m_hooks;
};

// The class system forgets a class; objects of it keep it alive.
void undefineClass(const std::string& fullName);

// Names of the classes the class system defines itself.
inline constexpr const char* HANDLE_CLASS_NAME = "handle";
inline constexpr const char* HETEROGENEOUS_MIXIN_NAME = "tessel.mixin.Heterogeneous";

} // namespace kcos
