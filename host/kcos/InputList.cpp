// Spare input lists kept per thread.
#include "host/kcos/InputList.hpp"

namespace kcos {

namespace {

constexpr std::size_t KeptLists = 4;
constexpr std::size_t KeptCapacity = 64;

thread_local bool spareGone = false;

struct Spare {
    std::vector<std::vector<const qxArray*>> lists;
    ~Spare() { spareGone = true; }
};

// Null late in the thread's exit, once the lists are gone.
Spare* spareLists() {
    if (spareGone) return nullptr;
    thread_local Spare spare;
    return &spare;
}

} // namespace

InputList::InputList() {
    if (Spare* spare = spareLists(); spare && !spare->lists.empty()) {
        m_list = std::move(spare->lists.back());
        spare->lists.pop_back();
    }
}

InputList::~InputList() {
    m_list.clear();
    Spare* spare = spareLists();
    if (spare && spare->lists.size() < KeptLists && m_list.capacity() <= KeptCapacity) try {
            spare->lists.push_back(std::move(m_list));
        } catch (...) {
            // Not kept: the list goes with this object.
        }
}

} // namespace kcos
