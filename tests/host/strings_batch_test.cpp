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

// Slots a batch leaves unused (values that were missing) are given back
// with the batch: the blocks go with the last element made in them, however
// much of each was filled, and not before.
TEST(StringElementBatch, BlocksGoWithTheirLastElementWhateverWasFilled) {
    constexpr std::size_t block = StringElementBatch::ELEMENTS_PER_BLOCK;
    struct Case {
        std::size_t capacity;
        std::size_t made;
    };
    for (const Case c : {Case{3, 1}, Case{block, block}, Case{block + 1, block + 1}, Case{3 * block, block + 2},
                         Case{3 * block, 2 * block}}) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", made " << c.made);
        const std::size_t before = StringElementBatch::liveBlockBytes();
        std::vector<StringElementPtr> kept;
        {
            StringElementBatch batch(c.capacity);
            for (std::size_t i = 0; i < c.made; ++i) kept.push_back(batch.make(std::u16string(20, u'a' + i % 26)));
        }
        EXPECT_GT(StringElementBatch::liveBlockBytes(), before);
        for (std::size_t i = 0; i < c.made; ++i) ASSERT_EQ(kept[i]->value(), std::u16string(20, u'a' + i % 26));
        // The last element of each block keeps it; the first ones go alone.
        StringElementPtr last = kept.back();
        kept.clear();
        EXPECT_GT(StringElementBatch::liveBlockBytes(), before);
        EXPECT_EQ(last->referenceCount(), 1);
        EXPECT_EQ(last->value(), std::u16string(20, u'a' + (c.made - 1) % 26));
        last.reset();
        EXPECT_EQ(StringElementBatch::liveBlockBytes(), before);
    }
}
