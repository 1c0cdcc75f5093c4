// Helpers of the class-system tests: the user error a call raises, and
// classes that are forgotten again when a test ends.
#pragma once

#include "host/except/Exception.hpp"
#include "host/kcos/ClassBuilder.hpp"

#include <functional>
#include <string>
#include <vector>

namespace kcostest {

struct Raised {
    std::string id; // "" when nothing was raised
    std::string text;
};

inline Raised raisedBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const foundation::core::except::IUserException& e) {
        return {e.getErrorID(), e.what()};
    }
    return {};
}

// Classes of one test; forgotten again when the test ends so names can be
// reused and the registry is left as it was found.
class Classes {
public:
    Classes() = default;
    Classes(const Classes&) = delete;
    Classes& operator=(const Classes&) = delete;
    ~Classes() {
        for (auto it = m_names.rbegin(); it != m_names.rend(); ++it) kcos::undefineClass(*it);
    }
    kcos::COSClass* define(kcos::ClassBuilder builder) {
        kcos::COSClass* cls = builder.define();
        m_names.push_back(cls->getName());
        return cls;
    }

private:
    std::vector<std::string> m_names;
};

} // namespace kcostest
