// Elements made together share one allocation that lives until the last of
// them goes, whichever array or thread holds it last.
#include "host/strings/StringLibrary.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Orrery::String;

TEST(StringElementBatch, ElementsOutliveTheBatchAndGoOneByOne) {
    std::vector<StringElementPtr> kept;
    {
        StringElementBatch batch(3);
        for (const char16_t* text : {u"a", u"a longer text than fits inline", u"c"}) kept.push_back(batch.make(text));
        EXPECT_THROW(batch.make(u"one too many"), std::length_error);
    }
    EXPECT_EQ(kept[1]->value(), u"a longer text than fits inline");
    EXPECT_EQ(kept[0]->referenceCount(), 1);

    // Shared with another holder, released on other threads in any order.
    StringElementPtr shared = kept[1];
    EXPECT_EQ(shared->referenceCount(), 2);
    std::vector<std::thread> threads;
    for (StringElementPtr& element : kept) threads.emplace_back([e = std::move(element)]() mutable { e.reset(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared->value(), u"a longer text than fits inline");
    EXPECT_EQ(shared->referenceCount(), 1);
}

TEST(StringElementBatch, AnEmptyBatchHasNoRoom) {
    StringElementBatch none(0);
    EXPECT_THROW(none.make(u"x"), std::length_error);
}
