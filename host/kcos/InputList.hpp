// The list of a method call's native inputs, reused across calls on a thread.
#pragma once

#include "host/qx/qxArray.hpp"

#include <vector>

namespace kcos {

// A method takes its inputs as a list, and a thread calls one method after
// another (a feval request, an element's save and load customization): each
// call takes a list this thread used before instead of making one. A method
// that calls another while it runs takes a second list. A list that grew
// large is let go rather than kept.
class InputList {
public:
    InputList();
    ~InputList();
    InputList(const InputList&) = delete;
    InputList& operator=(const InputList&) = delete;

    std::vector<const qxArray*>& operator*() noexcept { return m_list; }

private:
    std::vector<const qxArray*> m_list;
};

} // namespace kcos
